/*
 * Runs the simulated router's web server on one thread. Serve accepts on the main port and an
 * optional redirect port and hands each connection to Handle in turn. Handle either answers a
 * fixed-size binary ROM read request or reads an HTTP request head and answers a login, index or
 * firmware upload. Every blocking wait in Conn also polls the wake pipe, so the one byte stop
 * writes ends all of them. Each connection ends in Record, which numbers it, may write its bytes
 * to the record folder, and wakes WaitForExchanges.
 */
#include "tools/routersim/http/http_sim.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "http/rom_request.h"
#include "platform/byte_order.h"
#include "tools/routersim/http/http_pages.h"

namespace fw::sim {

namespace {

using std::chrono::milliseconds;

// Bounds each read of a request and each wait to send; a client silent this long loses its
// connection.
constexpr milliseconds kIdle{10000};            // a client silent this long is dropped
constexpr size_t kMaxHead = size_t{64} * 1024;  // request heads are small
// An upload whose Content-Length is 0 or above this is not read at all and gets no reply.
constexpr uint64_t kMaxUpload = 1ull << 32;     // refused without reading beyond this
// The read size for upload bodies and the chunk size of the endless ROM stream.
constexpr size_t kBlock = size_t{256} * 1024;
// start refuses a larger romSize, because the whole ROM is held in memory.
constexpr uint64_t kMaxRomImage = 1ull << 30;
// With upgPaceMs set, uploads are read in 4 KiB pieces with a pause after each piece.
constexpr size_t kPacedBlock = 4096;

// Wall-clock microseconds: the records of several routers (each a process)
// are compared with each other.
long long WallMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// One accepted connection, every wait cut short by the server's stop.
class Conn {
  public:
    // Stopped means the wake pipe became readable. Timeout also covers a poll broken by a signal.
    enum class Got { Data, Closed, Timeout, Stopped };

    Conn(int fd, int wake) : fd_(fd), wake_(wake) {}
    ~Conn() {
        if (fd_ >= 0) ::close(fd_);
    }
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;

    // Waits up to `timeout` for bytes and receives at most `max` into `out`.
    Got ReadInto(uint8_t* out, size_t max, milliseconds timeout, size_t* got) {
        // The wake pipe is polled alongside the socket, and its readiness wins over data that
        // arrived at the same time.
        pollfd p[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
        const int n = ::poll(p, 2, static_cast<int>(timeout.count()));
        if (n < 0) return errno == EINTR ? Got::Timeout : Got::Closed;
        if (p[1].revents) return Got::Stopped;
        if (n == 0) return Got::Timeout;
        const ssize_t r = ::recv(fd_, out, max, 0);
        // An orderly close (recv returns 0) and an error both count as Closed.
        if (r <= 0) return Got::Closed;
        *got = static_cast<size_t>(r);
        return Got::Data;
    }

    Got Read(std::vector<uint8_t>& into, milliseconds timeout) {
        // Reads at most 16 KiB per call and appends them to the end of `into`.
        uint8_t buf[16384];
        size_t got = 0;
        const Got g = ReadInto(buf, sizeof buf, timeout, &got);
        if (g == Got::Data) into.insert(into.end(), buf, buf + got);
        return g;
    }

    bool Send(const void* data, size_t size) {
        const auto* p = static_cast<const uint8_t*>(data);
        // Each round waits up to kIdle for room to write, then sends without blocking. EAGAIN and
        // EINTR retry. A stop or a timeout returns false, possibly after part of the data went
        // out.
        while (size > 0) {
            pollfd w[2] = {{fd_, POLLOUT, 0}, {wake_, POLLIN, 0}};
            const int n = ::poll(w, 2, static_cast<int>(kIdle.count()));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || w[1].revents) return false;
            // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE.
            const ssize_t s = ::send(fd_, p, size, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (s < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (s <= 0) return false;
            p += s;
            size -= static_cast<size_t>(s);
        }
        return true;
    }
    bool Send(const std::string& s) { return Send(s.data(), s.size()); }

    // Ends our side, then keeps what the client still sends until it closes,
    // so a close never meets unread bytes (which would reset the connection).
    void Finish(std::vector<uint8_t>& into) {
        ::shutdown(fd_, SHUT_WR);
        // Stops at the first 2 s without bytes, at the client's close, or at a stop.
        while (Read(into, milliseconds(2000)) == Got::Data) {
        }
    }

    // Sends nothing and waits for the client to give up (or the server to stop).
    void WaitForClose(std::vector<uint8_t>& into) {
        // Timeouts only loop again; just the client's close or the server's stop end the wait.
        for (;;) {
            const Got g = Read(into, milliseconds(1000));
            if (g == Got::Closed || g == Got::Stopped) return;
        }
    }

    // Waits `ms` unless the server stops first (then true).
    bool Stopped(int ms) {
        // True only when the wake pipe is readable within `ms`; a poll error reads as not stopped.
        pollfd p{wake_, POLLIN, 0};
        return ::poll(&p, 1, ms) > 0;
    }

    // Sends one out-of-band byte; the result is not checked.
    void SendUrgent(char c) { ::send(fd_, &c, 1, MSG_OOB | MSG_NOSIGNAL); }

    // Drops the connection with a reset instead of a close.
    void Reset() {
        // Linger on with a zero timeout makes close send a reset. fd_ is then set to -1 so the
        // destructor does not close it again.
        linger l{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        ::close(fd_);
        fd_ = -1;
    }

    // Parks without reading until the server stops or the time is up.
    void Stall() {
        // Waits 60 s at most; the caller records and returns either way.
        pollfd p{wake_, POLLIN, 0};
        ::poll(&p, 1, 60000);
    }

  private:
    int fd_;
    int wake_;
};

bool StartsWith(std::string_view s, std::string_view p) {
    return s.substr(0, p.size()) == p;
}

// Port 0 binds a free port, and getsockname reads the real one back into *bound. On failure it
// returns -1 with *error set and closes the socket it made.
int Listen(const std::string& address, uint16_t port, uint16_t* bound, std::string* error) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) {
        *error = "bad address " + address;
        return -1;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(fd, 16) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        *error = "cannot listen on " + address + " port " + std::to_string(port) + ": " +
                 std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return -1;
    }
    *bound = ntohs(a.sin_port);
    return fd;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        // An empty exchange (a connection refused while rebooting) has no
        // buffer to hand to fwrite.
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

}  // namespace

// The 404 countdown is a member, so it runs across connections for the component's whole life.
HttpSim::HttpSim(RouterConfig router, HttpSimOptions options)
    : router_(std::move(router)), options_(std::move(options)) {
    login404Left_ = options_.login404;
}

HttpSim::~HttpSim() {
    stop();
}

bool HttpSim::start(std::string* error) {
    // Made once, so that serving a read-back costs the server no more than its sends.
    if (options_.romSize > kMaxRomImage) {
        *error = "ROM size above " + std::to_string(kMaxRomImage) + " bytes";
        return false;
    }
    rom_.resize(static_cast<size_t>(options_.romSize));
    FillRom(0, rom_.data(), rom_.size());
    // From here on the wake pipe exists; OpenOnce takes a closed read end to mean stopped.
    if (::pipe2(wake_, O_CLOEXEC) != 0) {
        *error = std::strerror(errno);
        return false;
    }
    // A router in its boot loader has no web server until it reboots into
    // its firmware. (The watcher runs under the router state's lock, so the
    // state is never locked while startMutex_ is held.)
    if (CurrentMode(router_) == "recovery") {
        // Every watch callback tries to open, and OpenOnce's check makes each call after the first
        // do nothing.
        rebootWatch_ = router_.state->Watch([this] {
            std::string error;
            if (!OpenOnce(&error))
                std::fprintf(stderr, "routersim: http after reboot: %s\n", error.c_str());
        });
        // A reboot before the watch was in place would go unseen.
        if (CurrentMode(router_) == "recovery") return true;
    }
    return OpenOnce(error);
}

bool HttpSim::OpenOnce(std::string* error) {
    std::lock_guard lock(startMutex_);
    // Does nothing once stop has closed the pipe or while the thread already runs, so start and
    // the reboot watcher cannot open twice.
    if (wake_[0] < 0 || thread_.joinable()) return true;
    return Open(error);
}

bool HttpSim::Open(std::string* error) {
    // If the redirect listener fails, the main listener stays open until stop closes it.
    listen_ = Listen(router_.address, options_.port, &port_, error);
    if (listen_ < 0) return false;
    if (options_.redirectPort >= 0) {
        redirectListen_ = Listen(router_.address, static_cast<uint16_t>(options_.redirectPort),
                                 &redirectPort_, error);
        if (redirectListen_ < 0) return false;
    }
    thread_ = std::thread([this] { Serve(); });
    return true;
}

void HttpSim::stop() {
    // The watch is removed before startMutex_ is taken, keeping the lock order start describes: a
    // watcher holding the state's lock waits on startMutex_.
    if (rebootWatch_) router_.state->Unwatch(rebootWatch_);
    rebootWatch_ = 0;
    std::lock_guard lock(startMutex_);
    if (thread_.joinable()) {
        // The byte is never read, so the pipe stays readable, and Serve's poll and every Conn wait
        // return at once from here on.
        const char c = 'x';
        if (::write(wake_[1], &c, 1) < 0) {
        }
        thread_.join();
    }
    // With the pipe closed, a later OpenOnce does nothing.
    for (int* fd : {&listen_, &redirectListen_, &wake_[0], &wake_[1]})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
}

// Copies under the lock for callers on other threads; the list stays empty unless keep is set.
std::vector<HttpExchange> HttpSim::exchanges() const {
    std::lock_guard lock(mutex_);
    return exchanges_;
}

std::vector<HttpUpload> HttpSim::uploads() const {
    std::lock_guard lock(mutex_);
    return uploads_;
}

bool HttpSim::WaitForExchanges(size_t count, milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // sequence_ counts every recorded connection, kept or not, so this wait works without keep.
    return recorded_.wait_for(lock, timeout, [&] { return sequence_ >= count; });
}

void HttpSim::Record(HttpExchange exchange) {
    {
        std::lock_guard lock(mutex_);
        ++sequence_;
        if (!router_.recordDir.empty()) {
            char name[64];
            // Gives names like /http-001-login.bin: the sequence number in at least three digits,
            // then the kind.
            std::snprintf(name, sizeof name, "/http-%03zu-%s.bin", sequence_,
                          exchange.kind.c_str());
            WriteFile(router_.recordDir + name, exchange.bytes);
        }
        if (options_.keep) exchanges_.push_back(std::move(exchange));
    }
    // Notifies after the lock is released, so woken waiters can take it at once.
    recorded_.notify_all();
}

void HttpSim::Serve() {
    for (;;) {
        pollfd p[3] = {{wake_[0], POLLIN, 0}, {listen_, POLLIN, 0}, {redirectListen_, POLLIN, 0}};
        // The redirect entry is left out when there is no redirect listener.
        const int n = ::poll(p, redirectListen_ >= 0 ? 3 : 2, -1);
        if (n < 0 && errno == EINTR) continue;
        // A poll error or the wake byte ends the thread.
        if (n < 0 || p[0].revents) return;
        for (int i = 1; i < 3; ++i) {
            if (!(p[i].revents & POLLIN)) continue;
            const int fd = ::accept4(p[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            ++connections_;
            // Connections are handled one at a time on this thread, so a slow client holds up the
            // others.
            Handle(fd, i == 1 ? port_ : redirectPort_);
        }
    }
}

void HttpSim::Handle(int fd, uint16_t port) {
    // Conn owns fd and closes it on every return below.
    Conn conn(fd, wake_[0]);
    HttpExchange ex;
    ex.port = port;
    ex.kind = "other";
    std::vector<uint8_t>& in = ex.bytes;
    if (Rebooting(router_)) {
        // A rebooting router has no web server: the connection is refused.
        conn.Reset();
        ex.kind = "rebooting";
        Record(std::move(ex));
        return;
    }

    // The request head, or the 33 bytes of a ROM request (which has no head).
    size_t headEnd = std::string::npos;
    bool rom = false;
    for (;;) {
        const std::string_view text(reinterpret_cast<const char*>(in.data()), in.size());
        // A ROM request is recognised by its tag at the very start and needs kRomRequestSize
        // bytes. Anything else must reach the blank line that ends an HTTP head. A buffer shorter
        // than the tag does not match and falls through to the head search.
        if (StartsWith(text, kRomRequestTag)) {
            rom = true;
            if (in.size() >= kRomRequestSize) break;
        } else if (const size_t e = text.find("\r\n\r\n"); e != std::string_view::npos) {
            headEnd = e + 4;
            break;
        }
        // A head past kMaxHead, a close, a timeout or a stop records what came and drops the
        // connection without a reply.
        if (in.size() > kMaxHead || conn.Read(in, kIdle) != Conn::Got::Data) {
            Record(std::move(ex));
            return;
        }
    }
    // For a ROM request the head is just the tag, so `line` holds no HTTP request line.
    const std::string head(reinterpret_cast<const char*>(in.data()),
                           rom ? kRomRequestTagSize : headEnd);
    const std::string line = head.substr(0, head.find("\r\n"));

    if (rom) {
        ex.kind = "rom";
        const Bytes req(in.data(), kRomRequestSize);
        // The request holds a little-endian start at byte 9 and a count at byte 13. The 16-byte
        // digest follows from byte 17, ending at byte 33.
        const uint32_t start = *ReadLE32(req, 9);
        const uint32_t count = *ReadLE32(req, 13);
        const Md5Bytes want = RomPasswordDigest(router_.password);
        if (!std::equal(want.begin(), want.end(), in.begin() + 17)) {
            // A wrong proof gets nothing at all.
            Record(std::move(ex));
            return;
        }
        if (options_.romUrgent) {
            conn.SendUrgent('!');
            conn.WaitForClose(in);
            Record(std::move(ex));
            return;
        }
        if (options_.romStall) {
            conn.WaitForClose(in);
            Record(std::move(ex));
            return;
        }
        // Adds in 64 bits so start + count cannot wrap, then clamps to the ROM. Example: romSize
        // 0x100000, start 0xFFF00 and count 0x200 give end 0x100000 and limit 0x100. A start past
        // the ROM gives limit 0.
        const uint64_t end = std::min<uint64_t>(uint64_t{start} + count, options_.romSize);
        uint64_t limit = end > start ? end - start : 0;
        if (options_.romResetAfter >= 0)
            limit = std::min<uint64_t>(limit, static_cast<uint64_t>(options_.romResetAfter));
        if (options_.romTrickleMs > 0) {
            for (uint64_t i = 0; i < limit; ++i) {
                // Sends one byte, then pauses romTrickleMs; a failed send or a stop ends the
                // trickle early.
                if (!conn.Send(rom_.data() + start + i, 1) || conn.Stopped(options_.romTrickleMs))
                    break;
            }
        } else if (limit > 0) {
            conn.Send(rom_.data() + start, static_cast<size_t>(limit));
        }
        if (options_.romEndless) {
            // A router that ignores the length: the pattern goes on until the
            // client gives up (or the server stops).
            std::vector<uint8_t> more(kBlock);
            // Carries on from where the range stopped, using FillRom, so the bytes match RomByte
            // at their offsets even past romSize. Only a failed send ends it.
            for (uint64_t at = uint64_t{start} + limit;; at += more.size()) {
                FillRom(at, more.data(), more.size());
                if (!conn.Send(more.data(), more.size())) break;
            }
        }
        // With romResetAfter the client sees a reset after the capped bytes; otherwise it gets an
        // orderly close after draining.
        if (options_.romResetAfter >= 0) {
            conn.Reset();
        } else {
            conn.Finish(in);
        }
        Record(std::move(ex));
        return;
    }

    std::string reply;
    FirmwareMarker marker;  // in the uploaded image
    bool accepted = false;  // the upgrade page said the image was taken
    if (StartsWith(line, "GET /cgi-bin/logi?")) {
        ex.kind = "login";
        bool found = false;
        const std::string password = LoginPassword(line, &found);
        // redirectLoop points back at the main port itself, so a client that follows it never
        // reaches a login.
        if (options_.redirectLoop) {
            reply = RedirectReply(router_.address, port_, options_.redirectDate);
        } else if (port == port_ && options_.redirectPort >= 0) {
            reply = RedirectReply(router_.address, redirectPort_, options_.redirectDate);
        } else {
            // Stored in a member and set only by a non-redirected login, so a later index request,
            // even on another connection, reports the last real login.
            passwordAccepted_ = found && password == router_.password;
            if (login404Left_ > 0) {
                --login404Left_;
                reply = StatusReply("HTTP/1.1", 404);
            } else if (options_.login503) {
                reply = StatusReply("HTTP/1.1", 503);
            } else {
                // Only old firmware shows a refusal as an alert; the other modes send the same
                // page and leave the outcome to the index code.
                const bool old = CurrentMode(router_) == "old";
                reply = LoginOkReply(old && !passwordAccepted_, options_.loginReplyBytes);
            }
        }
    } else if (StartsWith(line, "GET / ")) {
        ex.kind = "index";
        if (options_.indexStatus != 200) {
            reply = StatusReply("HTTP/1.1", options_.indexStatus);
        } else {
            std::string code = options_.indexCode;
            // indexCode overrides this. Otherwise old mode gets no tag, and other modes get "8003"
            // after an accepted password and "0003" if not.
            if (code.empty() && CurrentMode(router_) != "old")
                code = passwordAccepted_ ? "8003" : "0003";
            reply = IndexReply(code);
        }
    } else if (StartsWith(line, "POST /upg ")) {
        ex.kind = "upg";
        const long long uploadStart = WallMicros();
        const size_t cl = head.find("Content-Length: ");
        // A missing header gives length 0, which leaves the upload unread and unanswered.
        const uint64_t length =
            cl == std::string::npos ? 0 : std::strtoull(head.c_str() + cl + 16, nullptr, 10);
        HttpUpload upload;
        // Body bytes stay in ex.bytes only when something will read them: keep, or a record
        // folder.
        const bool keepBytes = options_.keep || !router_.recordDir.empty();
        const size_t partHeadSize = ExpectedPartHead().size();
        std::string partHead, tail;
        uint64_t got = 0;
        // take sees the body in arrival order. It keeps the first partHeadSize bytes and the last
        // 8, the size of kUploadMarker, and counts every byte.
        auto take = [&](const uint8_t* p, size_t n) {
            marker.Feed(p, n);
            const std::string_view chunk(reinterpret_cast<const char*>(p), n);
            partHead.append(chunk.substr(0, partHeadSize - partHead.size()));
            // A piece of 8 or more bytes replaces the tail; a shorter piece is added to it and the
            // tail is trimmed back to 8. Example: tail "ABCDEFGH" plus "xyz" gives "DEFGHxyz".
            if (n >= 8) {
                tail.assign(chunk.substr(n - 8));
            } else {
                tail.append(chunk);
                if (tail.size() > 8) tail.erase(0, tail.size() - 8);
            }
            got += n;
        };
        bool complete = length > 0 && length <= kMaxUpload;
        if (complete) {
            // Body bytes that came with the head.
            const std::vector<uint8_t> early(in.begin() + static_cast<ptrdiff_t>(headEnd),
                                             in.end());
            if (!keepBytes) in.resize(headEnd);  // the body is looked at, not kept
            // early is copied before ex.bytes may be cut back to the head, and bytes past
            // Content-Length are not taken.
            take(early.data(), static_cast<size_t>(std::min<uint64_t>(early.size(), length)));
            // upgStall leaves the connection open and unread after the early bytes, until a stop
            // or 60 s.
            if (options_.upgStall) {
                conn.Stall();
                Record(std::move(ex));
                return;
            }
            std::vector<uint8_t> buf(kBlock);
            const size_t block = options_.upgPaceMs > 0 ? kPacedBlock : kBlock;
            while (got < length) {
                size_t n = 0;
                // Never asks for more than the rest of the body, so bytes sent after it are not
                // read into it.
                const size_t want = static_cast<size_t>(std::min<uint64_t>(block, length - got));
                if (conn.ReadInto(buf.data(), want, kIdle, &n) != Conn::Got::Data ||
                    (options_.upgPaceMs > 0 && conn.Stopped(options_.upgPaceMs))) {
                    complete = false;
                    break;
                }
                take(buf.data(), n);
                if (keepBytes) in.insert(in.end(), buf.begin(), buf.begin() + n);
            }
        }
        // When the upload came, for a lab that checks how many routers took
        // theirs at once: "<first µs> <last µs> <bytes>", wall clock.
        if (!router_.recordDir.empty())
            if (FILE* f = std::fopen((router_.recordDir + "/transfers.log").c_str(), "a")) {
                std::fprintf(f, "%lld %lld %llu\n", uploadStart, WallMicros(),
                             static_cast<unsigned long long>(got));
                std::fclose(f);
            }
        // A well-formed upload needs every byte, the exact part head, and the marker as its last 8
        // bytes; imageBytes is what lies between them. Example: a part head of H bytes and a
        // length of H + 8 + 1000 give 1000 image bytes.
        upload.wellFormed = complete && got == length && length >= partHeadSize + 8 &&
                            partHead == ExpectedPartHead() && tail == kUploadMarker;
        if (upload.wellFormed) upload.imageBytes = length - partHeadSize - 8;
        if (keepBytes && upload.wellFormed) {
            // The image starts after the HTTP head and the part head in ex.bytes, which holds the
            // whole body here because keepBytes is set.
            const auto first = in.begin() + static_cast<ptrdiff_t>(headEnd + partHeadSize);
            upload.images.assign(first, first + static_cast<ptrdiff_t>(upload.imageBytes));
            if (!router_.recordDir.empty())
                WriteFile(router_.recordDir + "/http-upgrade-images.bin", upload.images);
        }
        {
            std::lock_guard lock(mutex_);
            uploads_.push_back(
                options_.keep ? upload : HttpUpload{upload.wellFormed, {}, upload.imageBytes});
        }
        // An incomplete upload (bad length, short body, timeout or stop) gets no reply at all.
        if (!complete) {
            Record(std::move(ex));
            return;
        }
        const std::string& kind = options_.upgReply;
        // Only an "ok" reply, or a CAS page with code 8000, counts as taking the image, and never
        // when the reboot hook rejects images.
        accepted =
            upload.wellFormed && !(router_.reboot && router_.reboot->RejectsImages()) &&
            (kind == "ok" || ((kind == "cas" || kind == "large") && options_.upgCode == "8000"));
        if (!upload.wellFormed) {
            // A malformed upload gets the CAS page with code 8001, whatever upgReply says.
            reply = UpgradeCasReply(':', "8001", 0);
        } else if (kind == "alert" || (router_.reboot && router_.reboot->RejectsImages())) {
            reply = UpgradeAlertReply(options_.upgAlert);
        } else if (kind == "close") {
            Record(std::move(ex));
            return;
        } else if (kind == "hang") {
            conn.WaitForClose(in);
            Record(std::move(ex));
            return;
        } else if (kind == "ok") {
            reply = UpgradeOkReply();
        } else if (kind == "quote500") {
            reply = UpgradeErrorQuotingOkReply();
        } else if (kind == "large") {
            reply =
                UpgradeCasReply(options_.upgSeparator, options_.upgCode, options_.upgReplyBytes);
        } else if (kind == "cas") {
            reply = UpgradeCasReply(options_.upgSeparator, options_.upgCode, 0);
        } else {
            // Any other upgReply is read as a number and sent as a bare status line, so "503"
            // gives "HTTP/1.0 503 Service Unavailable". A non-number gives 0 and "Unknown".
            reply = StatusReply("HTTP/1.0", std::atoi(kind.c_str()));
        }
    } else {
        reply = StatusReply("HTTP/1.1", 404);
    }
    // loginTrickleMs sends the login reply one byte at a time, with a pause after each byte.
    if (ex.kind == "login" && options_.loginTrickleMs > 0) {
        for (char c : reply)
            if (!conn.Send(&c, 1) || conn.Stopped(options_.loginTrickleMs)) break;
    } else {
        conn.Send(reply);
    }
    // Only an answer that says the image was taken starts the reboot (before
    // the close, so that a client that saw the close finds the router silent).
    if (accepted && router_.reboot) router_.reboot->Accepted(marker.text());
    // Draining after the reply puts the client's trailing bytes into ex.bytes too.
    conn.Finish(in);
    Record(std::move(ex));
}

}  // namespace fw::sim
