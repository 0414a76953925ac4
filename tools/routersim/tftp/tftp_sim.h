// The boot loader's TFTP server of a router in recovery mode, on UDP 69
// (a handler on the shared port 69, beside the crash responder).
//
// A write request in octet mode is answered from a fresh transfer port,
// lock-step: ACK 0, then one ACK per DATA block; a block shorter than 512
// bytes ends the file, which is kept in the record folder under its remote
// name. DATA is taken on port 69 (where fwupgrade sends everything, as the
// loaders expect) and on the transfer port (where an RFC 1350 client such as
// tftp-hpa's sends it). A read request for "R!" is the reboot request: it is
// recorded and the router leaves recovery mode (its discovery responder, if
// running in the same process, answers as firmware from then on, and this
// server takes no more write requests). Other read requests are left to the
// other handlers of the port (the crash probe). Faults by option.
//
// Options in a write request (blksize, windowsize, tsize) are ignored by
// default, as the loaders do (ACK 0); the server may instead grant them
// (an OACK, capped to its own limits; windows of RFC 7440: an ACK after
// each window, or at once for the last block in order when one is missing)
// or refuse them (ERROR 8). A bad link is played by TftpLink.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/routersim/discovery/shared_udp_port.h"
#include "tools/routersim/sim.h"
#include "tools/routersim/tftp/tftp_link.h"

namespace fw::sim {

struct TftpSimOptions {
    uint16_t port = 69;          // 0: any free port (see TftpSim::port)
    int errorAfter = -1;         // ERROR instead of the ACK of block K (0: of the write request)
    int dropAck = -1;            // the ACK of block K is never sent (0: of the write request)
    bool duplicateAcks = false;  // every ACK is sent twice
    bool strayAcks = false;      // each ACK follows an ACK of a block not sent yet
    bool silent = false;         // write requests are recorded, nothing is answered
    int faultFile = 0;           // the faults hit only the N-th write request (0: every one)
    uint64_t maxSize = uint64_t{64} << 20;  // a file past this is refused (disk full)
    bool keep = false;                      // keep received files in memory (in-process tests)
    enum class Options { Ignore, Grant, Refuse } options = Options::Ignore;
    uint32_t maxBlockSize = 65464;   // a granted blksize is capped here
    uint32_t maxWindowSize = 65535;  // ... and a windowsize here
    // Every DATA datagram that reaches a transfer and every ACK sent, with
    // its wall-clock time, in tftp-data.log: a test compares them with the
    // moment it cancelled the client.
    bool dataTimes = false;
    TftpLinkOptions link;
};

// One request as the router saw it.
struct TftpRecord {
    std::string kind;  // write, reboot, or refused
    std::string name;
    std::string from;  // the client "a.b.c.d:port"
    std::string why;   // refused: the reason
    uint64_t size = 0;
    bool complete = false;
    uint32_t dataOn69 = 0;        // DATA blocks taken on port 69
    uint32_t dataOnTransfer = 0;  // ... and on the transfer port
    std::vector<uint8_t> bytes;   // with `keep`
};

class TftpSim : public Component {
  public:
    TftpSim(RouterConfig router, TftpSimOptions options);
    ~TftpSim() override;

    bool start(std::string* error) override;
    void stop() override;

    uint16_t port() const { return port69_ ? port69_->port() : 0; }
    std::vector<TftpRecord> records() const;
    bool rebooted() const { return router_.state->Rebooted(); }

  private:
    struct Transfer {
        sockaddr_in client{};
        in_addr source{};  // the address the client wrote to: ACKs leave from it
        std::shared_ptr<SharedUdpPort> port;
        std::string portError;  // why `port` could not be made
        int handler = 0;
        size_t record = 0;
        int number = 0;  // 1 for the first write request, ...
        std::string partPath, finalPath;
        FILE* file = nullptr;
        uint16_t acked = 0;     // the last block received in order (0: the request)
        uint16_t lastAck = 0;   // the last block an ACK was sent for
        bool gapAcked = false;  // a block out of order was answered with ACK `acked`
        uint32_t blockSize = 512;
        uint32_t windowSize = 1;
        uint32_t dataSeen = 0;        // DATA datagrams that reached the transfer
        std::vector<uint8_t> answer;  // ACK 0 or the OACK, again for a repeated request
        bool done = false;
    };
    using Key = uint64_t;  // the client's address and port

    bool OnPort69(const UdpDatagram& d, SharedUdpPort& port);
    void OnTransferPort(Key key, const UdpDatagram& d);
    void Retire(Key key, std::vector<std::shared_ptr<Transfer>>* retired);
    // `fresh` has its transfer port ready; it is kept when the request
    // starts a transfer.
    bool OnWriteRequest(const UdpDatagram& d, const std::string& name, const std::string& mode,
                        SharedUdpPort& port, const std::shared_ptr<Transfer>& fresh,
                        std::vector<std::shared_ptr<Transfer>>* retired);
    void OnData(Transfer& t, const UdpDatagram& d, bool on69);
    // The OACK for the request's options, ACK 0 when none is granted, or
    // nothing when they are refused (after the ERROR).
    bool Answer(Transfer& t, const UdpDatagram& d);
    void OnBlock(Transfer& t, uint16_t block, Bytes data, bool on69);
    void SendAck(Transfer& t, uint16_t block);
    void Send(Transfer& t, const std::vector<uint8_t>& datagram);
    void Finish(Transfer& t, bool complete);
    void Refuse(const UdpDatagram& d, SharedUdpPort& port, const std::string& name, uint16_t code,
                const std::string& why);
    bool Faulty(const Transfer& t) const;
    size_t Record(TftpRecord record);  // its index
    void Log(const std::string& line);
    // A line of tftp-data.log: "<what> <block> <microseconds since the epoch>".
    void Stamp(const char* what, uint16_t block);
    // Lets the ports of ended transfers go; never on one of their own threads.
    static void Release(std::vector<std::shared_ptr<Transfer>>& transfers);

    RouterConfig router_;
    TftpSimOptions options_;
    in_addr routerAddress_{};
    std::unique_ptr<TftpLink> link_;
    std::shared_ptr<SharedUdpPort> port69_;
    int handler69_ = 0;

    mutable std::mutex mutex_;
    std::vector<TftpRecord> records_;
    std::map<Key, std::shared_ptr<Transfer>> transfers_;
    std::vector<std::shared_ptr<Transfer>> ended_;  // waiting for their ports to be released
    int writeRequests_ = 0;
    FILE* dataLog_ = nullptr;  // with dataTimes; buffered, written out as each transfer ends
};

}  // namespace fw::sim
