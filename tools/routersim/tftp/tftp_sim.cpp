/*
 * Acts as the boot loader's TFTP write server in recovery mode. Requests arrive on a shared UDP
 * port (69 by default) through OnPort69. Each accepted write request gets a Transfer with a fresh
 * UDP port keyed by the client's endpoint. Its DATA blocks, which may come to either port, pass
 * OnData and then OnBlock into a ".part" file that Finish renames once the file is complete. Every
 * request leaves a TftpRecord. A read request for the reboot name reboots the shared RouterState
 * instead. All answers go out through TftpLink. Transfer state is guarded by `mutex_`, and
 * transfer ports are always released after that lock is let go.
 */
#include "tools/routersim/tftp/tftp_sim.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>

#include "tftp/tftp_options.h"
#include "tftp/tftp_wire.h"

namespace fw::sim {

namespace {

constexpr size_t kMaxRecords = 10000;   // a flood must not eat the memory
constexpr size_t kMaxTransfers = 16;    // open at once
constexpr uint16_t kErrNotDefined = 0;  // RFC 1350 error codes
constexpr uint16_t kErrAccess = 2;
constexpr uint16_t kErrDiskFull = 3;
constexpr uint16_t kErrIllegal = 4;
constexpr const char* kLogName = "tftp.log";
constexpr const char* kDataLogName = "tftp-data.log";

// A granted option's number: within [min, max] or nothing.
std::optional<uint64_t> OptionValue(const std::string& text, uint64_t min, uint64_t max) {
    // Eighteen digits stay below 10^18, so stoull cannot overflow.
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != text.npos)
        return std::nullopt;
    const uint64_t v = std::stoull(text);
    if (v < min || v > max) return std::nullopt;
    return v;
}

// Address in the high bits, port in the low 16, both in network order, so each client endpoint
// gets its own key.
uint64_t KeyOf(const sockaddr_in& a) {
    return (uint64_t{a.sin_addr.s_addr} << 16) | a.sin_port;
}

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// A remote name is stored as a file of the record folder: nothing that
// leads out of it or over our own log.
std::string NameProblem(const std::string& name) {
    // Names are checked for being empty, for "." or "..", for any '/', for matching the log's
    // name, and for length over 200.
    if (name.empty()) return "empty name";
    if (name == "." || name == ".." || name.find('/') != std::string::npos)
        return "name is not a plain file name";
    if (name == kLogName || name.size() > 200) return "name not allowed";
    return {};
}

}  // namespace

TftpSim::TftpSim(RouterConfig router, TftpSimOptions options)
    : router_(std::move(router)), options_(options) {}

TftpSim::~TftpSim() {
    stop();
}

bool TftpSim::start(std::string* error) {
    if (router_.mode != "recovery") {
        *error = "the TFTP recovery server runs on a router in --mode=recovery";
        return false;
    }
    if (::inet_pton(AF_INET, router_.address.c_str(), &routerAddress_) != 1) {
        *error = "bad address " + router_.address;
        return false;
    }
    // The link is made before the port handler is added, so no datagram arrives while `link_` is
    // still null.
    link_ = std::make_unique<TftpLink>(options_.link);
    if (options_.dataTimes && !router_.recordDir.empty()) {
        const std::string path = router_.recordDir + "/" + kDataLogName;
        dataLog_ = std::fopen(path.c_str(), "a");
        if (!dataLog_) {
            *error = "cannot open " + path;
            return false;
        }
        // A line per block would be a write per block: the lines wait in a
        // large buffer, written when a transfer ends and when the server stops.
        std::setvbuf(dataLog_, nullptr, _IOFBF, size_t{1} << 20);
    }
    // Port 69 may be shared with another component; the handler's return value tells the port
    // whether the datagram was taken here.
    port69_ = SharedUdpPort::Acquire(router_.address, options_.port, error);
    if (!port69_) return false;
    handler69_ = port69_->AddHandler(
        [this](const UdpDatagram& d, SharedUdpPort& p) { return OnPort69(d, p); });
    return true;
}

// Port 69 stops delivering first. Transfers still open end as incomplete, which deletes their
// ".part" files. Their ports are released outside `mutex_`. Destroying the link drops any answers
// still queued. A second call finds nothing left to do.
void TftpSim::stop() {
    if (port69_) {
        port69_->RemoveHandler(handler69_);
        port69_.reset();
    }
    std::vector<std::shared_ptr<Transfer>> ended;
    {
        std::lock_guard lock(mutex_);
        for (auto& [key, t] : transfers_) {
            if (!t->done) Finish(*t, false);
            ended.push_back(t);
        }
        transfers_.clear();
        ended.insert(ended.end(), ended_.begin(), ended_.end());
        ended_.clear();
    }
    Release(ended);
    link_.reset();
    if (dataLog_) std::fclose(dataLog_);
    dataLog_ = nullptr;
}

std::vector<TftpRecord> TftpSim::records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

// Must be called without `mutex_` held: the transfer port's thread takes `mutex_` inside that
// port's handler lock, so the reverse order could deadlock.
void TftpSim::Release(std::vector<std::shared_ptr<Transfer>>& transfers) {
    for (auto& t : transfers) {
        if (t->port) t->port->RemoveHandler(t->handler);
        t->port.reset();
    }
    transfers.clear();
}

// Returning false leaves the datagram unclaimed on the shared port.
bool TftpSim::OnPort69(const UdpDatagram& d, SharedUdpPort& port) {
    // A wildcard port shared with the discovery responder hears every
    // address of the machine: only what was sent to this router is ours.
    if (routerAddress_.s_addr != INADDR_ANY && d.to.s_addr != INADDR_ANY &&
        d.to.s_addr != routerAddress_.s_addr)
        return false;
    // Once rebooted the boot loader is gone; before power-on it is not there yet.
    if (CurrentMode(router_) != "recovery" || Rebooting(router_) || d.truncated) return false;
    const auto op = ReadBE16(d.bytes, 0);
    if (!op) return false;

    std::vector<std::shared_ptr<Transfer>> retired;
    bool mine = false;
    if (*op == kOpWriteRequest || *op == kOpReadRequest) {
        const std::optional<TftpRequest> request = ReadRequest(d.bytes);
        if (!request) return false;
        // For a read request, only the reboot name is handled. Reboot runs outside `mutex_`
        // because it runs the state's watchers under the state's own lock.
        if (*op == kOpReadRequest) {
            if (request->name != kRebootName) return false;  // the crash probe is not ours
            {
                std::lock_guard lock(mutex_);
                TftpRecord r;
                r.kind = "reboot";
                r.name = request->name;
                r.from = EndpointText(d.from);
                r.complete = true;
                Record(std::move(r));
                Log("reboot from " + EndpointText(d.from));
            }
            router_.state->Reboot();
            return true;
        }
        // The transfer port is made, and its handler hooked in, before the
        // lock: its own thread takes the lock inside the port's handler lock.
        auto fresh = std::make_shared<Transfer>();
        // Port 0 asks for a fresh port for this transfer. On failure the reason stays in
        // `portError`, and the client is refused once the request has passed its checks.
        fresh->port = SharedUdpPort::Acquire(router_.address, 0, &fresh->portError);
        if (fresh->port)
            fresh->handler = fresh->port->AddHandler(
                [this, key = KeyOf(d.from)](const UdpDatagram& dd, SharedUdpPort&) {
                    OnTransferPort(key, dd);
                    return true;
                });
        {
            std::lock_guard lock(mutex_);
            mine = OnWriteRequest(d, request->name, request->mode, port, fresh, &retired);
        }
        // A count of 1 means OnWriteRequest neither kept `fresh` in `transfers_` nor queued it for
        // release, so its port is released here. This covers refusals and silent mode.
        if (fresh.use_count() == 1) retired.push_back(std::move(fresh));  // not taken
    } else if (*op == kOpData || *op == kOpError) {
        std::lock_guard lock(mutex_);
        const auto it = transfers_.find(KeyOf(d.from));
        if (it != transfers_.end()) {
            OnData(*it->second, d, true);
            mine = true;
        }
    }
    Release(retired);
    return mine;
}

// Runs on the transfer port's thread. A transfer already retired finds nothing, and its late
// datagrams are ignored.
void TftpSim::OnTransferPort(Key key, const UdpDatagram& d) {
    std::lock_guard lock(mutex_);
    const auto it = transfers_.find(key);
    // RFC 1350: a stranger on a transfer port gets nothing of the transfer.
    if (it == transfers_.end() || KeyOf(d.from) != key || d.truncated) return;
    OnData(*it->second, d, false);
}

// Called only under `mutex_`. An open transfer from the same client is ended as incomplete,
// because that client has started over.
void TftpSim::Retire(Key key, std::vector<std::shared_ptr<Transfer>>* retired) {
    // Transfers that ended leave, and the client's earlier one; their ports
    // are released after the lock.
    for (auto it = transfers_.begin(); it != transfers_.end();) {
        if (it->second->done || it->first == key) {
            if (!it->second->done) Finish(*it->second, false);
            retired->push_back(it->second);
            it = transfers_.erase(it);
        } else {
            ++it;
        }
    }
    retired->insert(retired->end(), ended_.begin(), ended_.end());
    ended_.clear();
}

bool TftpSim::OnWriteRequest(const UdpDatagram& d, const std::string& name, const std::string& mode,
                             SharedUdpPort& port, const std::shared_ptr<Transfer>& fresh,
                             std::vector<std::shared_ptr<Transfer>>* retired) {
    // A repeated request is recognised only when it comes from the same endpoint, for the same
    // name, with nothing received yet. It is answered again, or stays silent when this file's
    // fault is dropping or refusing block 0.
    const Key key = KeyOf(d.from);
    if (auto it = transfers_.find(key); it != transfers_.end()) {
        Transfer& old = *it->second;
        // The same request again before any data: our ACK 0 was lost.
        if (!old.done && old.acked == 0 && records_[old.record].name == name &&
            records_[old.record].size == 0) {
            if (!(Faulty(old) && (options_.dropAck == 0 || options_.errorAfter == 0))) {
                if (old.answer.size() > kTftpHeaderSize)
                    Send(old, old.answer);  // the OACK
                else
                    SendAck(old, 0);
            }
            return true;
        }
    }
    Retire(key, retired);

    // Checks run in this order: mode, name, room for another transfer, then refused options. Each
    // refusal sends its ERROR from port 69.
    if (Lower(mode) != kOctetMode) {
        Refuse(d, port, name, kErrIllegal, "only octet mode");
        return true;
    }
    if (const std::string why = NameProblem(name); !why.empty()) {
        Refuse(d, port, name, kErrAccess, why);
        return true;
    }
    if (transfers_.size() >= kMaxTransfers) {
        Refuse(d, port, name, kErrNotDefined, "busy");
        return true;
    }
    const std::optional<OptionList> asked = ReadRequestOptions(d.bytes);
    if (asked && !asked->empty() && options_.options == TftpSimOptions::Options::Refuse) {
        Refuse(d, port, name, kErrOptionRefused, "option negotiation refused");
        return true;
    }

    const std::shared_ptr<Transfer>& t = fresh;
    t->client = d.from;
    t->source = d.to;
    // Only requests that pass these checks are numbered, so --tftp-fault-file counts from the
    // first accepted one.
    t->number = ++writeRequests_;
    TftpRecord r;
    r.kind = "write";
    r.name = name;
    r.from = EndpointText(d.from);
    // Silent mode records the request but keeps no transfer, so `fresh` and its port are released
    // afterwards.
    if (options_.silent) {
        Record(std::move(r));
        Log("write " + name + " from " + EndpointText(d.from) + ": not answered");
        return true;
    }
    if (!t->port) {
        Refuse(d, port, name, kErrNotDefined, t->portError);
        return true;
    }
    if (!router_.recordDir.empty()) {
        t->finalPath = router_.recordDir + "/" + name;
        t->partPath = t->finalPath + ".part";
        t->file = std::fopen(t->partPath.c_str(), "wb");
        if (!t->file) {
            // Pushed to `retired` so its port is released; that keeps the use count above 1, so it
            // is not queued a second time.
            retired->push_back(t);
            Refuse(d, port, name, kErrAccess, "cannot create " + t->partPath);
            return true;
        }
    }
    t->record = Record(std::move(r));
    transfers_[key] = t;
    // A false result means Answer already sent ERROR 3 for tsize; the transfer stays as done until
    // the next Retire.
    if (!Answer(*t, d)) return true;

    // With error-after=0 the request gets ERROR instead of its ACK. With drop-ack=0 nothing is
    // sent, so the client resends and reaches the quiet repeat branch above.
    if (Faulty(*t) && options_.errorAfter == 0) {
        Send(*t, ErrorDatagram(kErrNotDefined, "Write request refused"));
        Finish(*t, false);
    } else if (!(Faulty(*t) && options_.dropAck == 0)) {
        if (t->answer.size() > kTftpHeaderSize)
            Send(*t, t->answer);
        else
            SendAck(*t, 0);
    }
    return true;
}

// The answer is ACK 0 unless options are granted. Values that are invalid or unknown are simply
// left out of the OACK. For example, blksize=1468 with a limit of 1024 grants blksize=1024, and
// tsize is echoed as the client sent it.
bool TftpSim::Answer(Transfer& t, const UdpDatagram& d) {
    t.answer = AckDatagram(0);
    const std::optional<OptionList> asked = ReadRequestOptions(d.bytes);
    if (!asked || options_.options != TftpSimOptions::Options::Grant) return true;
    OptionList granted;
    for (const auto& [option, text] : *asked) {
        if (option == "blksize") {
            if (const auto v = OptionValue(text, kMinBlockSize, kMaxBlockSize)) {
                t.blockSize = static_cast<uint32_t>(std::min<uint64_t>(*v, options_.maxBlockSize));
                granted.emplace_back(option, std::to_string(t.blockSize));
            }
        } else if (option == "windowsize") {
            if (const auto v = OptionValue(text, 1, kMaxWindowSize)) {
                t.windowSize =
                    static_cast<uint32_t>(std::min<uint64_t>(*v, options_.maxWindowSize));
                granted.emplace_back(option, std::to_string(t.windowSize));
            }
        } else if (option == "tsize") {
            const auto v = OptionValue(text, 0, uint64_t{1} << 40);
            if (v && *v > options_.maxSize) {
                Send(t, ErrorDatagram(kErrDiskFull, "Disk full or allocation exceeded"));
                Finish(t, false);
                return false;
            }
            if (v) granted.emplace_back(option, text);
        }
    }
    if (!granted.empty()) t.answer = OptionAckDatagram(granted);
    std::string said;
    for (const auto& [option, value] : granted) said += " " + option + "=" + value;
    if (!said.empty()) Log("granted" + said);
    return true;
}

void TftpSim::OnData(Transfer& t, const UdpDatagram& d, bool on69) {
    const std::optional<uint16_t> op = ReadBE16(d.bytes, 0);
    const std::optional<uint16_t> block = ReadBE16(d.bytes, 2);
    if (!op || !block) return;
    if (*op == kOpError) {  // the client gave up
        if (!t.done) Finish(t, false);
        return;
    }
    // A DATA payload longer than the granted block size is ignored.
    if (*op != kOpData || d.bytes.size() > kTftpHeaderSize + t.blockSize) return;
    // Stamped before the loss decision, so the log shows lost arrivals too. `dataSeen` counts
    // every arrival from 1, repeats included, to match --tftp-loss-at.
    Stamp("data", *block);
    if (link_->LoseData(++t.dataSeen)) return;  // lost on the way
    OnBlock(t, *block, Bytes(d.bytes).subspan(kTftpHeaderSize), on69);
}

void TftpSim::OnBlock(Transfer& t, uint16_t block, Bytes data, bool on69) {
    const bool dropped = Faulty(t) && options_.dropAck == block;
    // After an error nothing more is accepted. After a complete file, a repeat of its last block
    // still gets its ACK again below.
    if (t.done && !records_[t.record].complete) return;  // ended by an error
    if (block == t.acked) {
        // A resend: our ACK was lost (or never sent, by the fault). Inside a
        // window whose ACK is not due yet it is only a repeat.
        if (block != 0 && !dropped && t.lastAck == t.acked) SendAck(t, block);
        return;
    }
    if (t.done || block != static_cast<uint16_t>(t.acked + 1)) {
        // A gap in a window: the last block in order, once, so the sender
        // goes back to the one missing.
        const uint16_t ahead = static_cast<uint16_t>(block - t.acked);
        if (!t.done && t.windowSize > 1 && !t.gapAcked && ahead > 1 && ahead <= t.windowSize) {
            t.gapAcked = true;
            t.lastAck = t.acked;
            SendAck(t, t.acked);
        }
        return;
    }

    TftpRecord& r = records_[t.record];
    const size_t length = data.size();
    // Checked before writing, so a file never grows past the size limit.
    if (r.size + length > options_.maxSize) {
        Send(t, ErrorDatagram(kErrDiskFull, "Disk full or allocation exceeded"));
        Finish(t, false);
        return;
    }
    if (t.file && length > 0 && std::fwrite(data.data(), 1, length, t.file) != length) {
        Send(t, ErrorDatagram(kErrDiskFull, "Disk full or allocation exceeded"));
        Finish(t, false);
        return;
    }
    if (options_.keep) r.bytes.insert(r.bytes.end(), data.begin(), data.end());
    r.size += length;
    ++(on69 ? r.dataOn69 : r.dataOnTransfer);
    // When the block number wraps from 65535, the uint16_t cast at the in-order check expects
    // block 0 next.
    t.acked = block;
    t.gapAcked = false;

    // error-after hits only after block K has been written and counted.
    if (Faulty(t) && options_.errorAfter == block) {
        Send(t, ErrorDatagram(kErrNotDefined, "Flash write error"));
        Finish(t, false);
        return;
    }
    // The file is in place before its last ACK leaves.
    const bool last = length < t.blockSize;
    if (last) Finish(t, true);
    // With a window of 4 and `lastAck` 0, blocks 1 to 3 get no ACK, and block 4 gives 4 - 0 = 4,
    // which is not below 4, so ACK 4 is sent. A window of 1 ACKs every block.
    if (!last && static_cast<uint16_t>(t.acked - t.lastAck) < t.windowSize) return;
    t.lastAck = t.acked;
    if (!dropped) SendAck(t, block);
}

void TftpSim::SendAck(Transfer& t, uint16_t block) {
    const bool faulty = Faulty(t);
    // The stray ACK goes just before the real one, and the duplicate just after; only the real one
    // is stamped.
    if (faulty && options_.strayAcks) Send(t, AckDatagram(static_cast<uint16_t>(block + 1)));
    Stamp("ack", block);
    Send(t, AckDatagram(block));
    if (faulty && options_.duplicateAcks) Send(t, AckDatagram(block));
}

void TftpSim::Send(Transfer& t, const std::vector<uint8_t>& datagram) {
    // Nothing is sent once the transfer has no port or the link is gone after stop.
    if (t.port && link_) link_->Send(t.port, datagram, t.client, t.source);
}

void TftpSim::Finish(Transfer& t, bool complete) {
    t.done = true;
    TftpRecord& r = records_[t.record];
    if (t.file) {
        // The ".part" file becomes the final name only if the file was complete and closing it
        // succeeded; otherwise it is deleted. A failed rename also marks the record incomplete.
        const bool closed = std::fclose(t.file) == 0;
        t.file = nullptr;
        complete = complete && closed;
        if (complete)
            complete = std::rename(t.partPath.c_str(), t.finalPath.c_str()) == 0;
        else
            std::remove(t.partPath.c_str());
    }
    r.complete = complete;
    // The data log's buffer is written out whenever a transfer ends.
    if (dataLog_) std::fflush(dataLog_);
    Log("write " + r.name + " from " + r.from + ": " + std::to_string(r.size) + " bytes " +
        (complete ? "complete" : "incomplete"));
}

void TftpSim::Refuse(const UdpDatagram& d, SharedUdpPort& port, const std::string& name,
                     uint16_t code, const std::string& why) {
    TftpRecord r;
    r.kind = "refused";
    r.name = name;
    r.from = EndpointText(d.from);
    r.why = why;
    Record(std::move(r));
    Log("refused " + name + " from " + EndpointText(d.from) + ": " + why);
    // The ERROR goes from the request port, with the request's destination address as its source.
    port.Send(ErrorDatagram(code, why), d.from, d.to);
}

bool TftpSim::Faulty(const Transfer& t) const {
    // A faultFile of 0 makes every write request faulty.
    return options_.faultFile == 0 || options_.faultFile == t.number;
}

size_t TftpSim::Record(TftpRecord record) {
    // Past the cap the last record is overwritten, so indexes stay valid.
    if (records_.size() >= kMaxRecords)
        records_.back() = std::move(record);
    else
        records_.push_back(std::move(record));
    return records_.size() - 1;
}

void TftpSim::Log(const std::string& line) {
    if (router_.recordDir.empty()) return;
    // The log file is opened and closed for each line, so every line is on disk once Log returns.
    if (FILE* f = std::fopen((router_.recordDir + "/" + kLogName).c_str(), "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

void TftpSim::Stamp(const char* what, uint16_t block) {
    if (!dataLog_) return;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Microseconds of wall-clock time since the epoch.
    std::fprintf(dataLog_, "%s %u %lld\n", what, unsigned{block},
                 static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000);
}

}  // namespace fw::sim
