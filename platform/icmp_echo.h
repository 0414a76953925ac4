// ICMP echo: does a host answer?
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "platform/ui_seams.h"

namespace fw {

class IcmpEcho {  // the seam the search and the upgrade driver use
  public:
    virtual ~IcmpEcho() = default;
    // One echo to a dotted IPv4 address; true when our own echo is answered
    // in time. `between`, when set, runs every few milliseconds while the
    // echo waits, so a window thread keeps painting through the wait.
    virtual bool Echo(const std::string& address, const std::function<void()>& between = {}) = 0;
    // The same echo for a worker thread: it gives up, unanswered, as soon as
    // `cancelFd` becomes readable. An echo that never waits long need not
    // watch it.
    virtual bool EchoUnless(const std::string& address, int cancelFd) {
        (void)cancelFd;
        return Echo(address);
    }
    // False while the system lets this user send no echo at all (a group
    // outside net.ipv4.ping_group_range and no CAP_NET_RAW). An echo that
    // could not be sent says nothing of the host: callers then take a
    // router as its other answers show, never as unreachable.
    virtual bool EchoAllowed() const { return true; }
};

// The echo every router sees from us: 56 data bytes, three blanks,
// "1234567890", then blanks.
inline constexpr size_t kEchoDataSize = 56;
inline constexpr int kEchoTtl = 64;
inline constexpr int kEchoTimeoutMs = 150;

// The whole ICMP echo request (header and data) with its checksum.
std::vector<uint8_t> EchoRequest(uint16_t identifier, uint16_t sequence);

// The Internet checksum (RFC 1071) of `data`.
uint16_t InternetChecksum(Bytes data);

// Whether a received datagram is the echo reply to our request.
// `withIpHeader`: raw sockets deliver the IP header (with options) first;
// ping sockets deliver the ICMP message alone. `from` is the sender's address
// in network byte order, `to` the address we echoed. Nothing past the end of
// `datagram` is read.
struct EchoMatch {
    bool withIpHeader = false;
    uint32_t to = 0;
    uint16_t identifier = 0;
    uint16_t sequence = 0;
};
bool IsOurEchoReply(Bytes datagram, uint32_t from, const EchoMatch& match);

// Which socket the pinger uses. Auto tries a ping socket first (no privilege
// needed where the system allows it), then a raw socket.
enum class EchoSocket { Auto, Ping, Raw };

// The real echo over the system's sockets. Each echo uses a socket of its own,
// so no late reply of an earlier echo is left waiting in it.
class Pinger : public IcmpEcho {
  public:
    explicit Pinger(int timeoutMs = kEchoTimeoutMs, LogPane* log = nullptr,
                    EchoSocket socket = EchoSocket::Auto);
    bool Echo(const std::string& address, const std::function<void()>& between = {}) override;
    bool EchoUnless(const std::string& address, int cancelFd) override;
    bool EchoAllowed() const override { return !refused_; }

  private:
    int open(bool* raw);
    bool echo(const std::string& address, const std::function<void()>& between, int cancelFd);
    bool awaitReply(int fd, const EchoMatch& match, const std::function<void()>& between,
                    int cancelFd);

    int timeoutMs_;
    LogPane* log_;
    EchoSocket socket_;
    // The search and a run's worker may both echo: said once either way.
    std::atomic<bool> reported_{false};
    // The last echo found both sockets refused for want of permission.
    std::atomic<bool> refused_{false};
};

}  // namespace fw
