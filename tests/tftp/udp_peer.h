// A UDP socket on loopback for the TFTP tests: plays a client against the
// simulated loader, or a scripted router against TftpUpgrade.
#pragma once

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace fw::test {

class UdpPeer {
  public:
    // Bound to `address` (host order; another 127.x address plays another
    // host), on a port the system picks.
    explicit UdpPeer(uint32_t address = INADDR_LOOPBACK) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(address);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~UdpPeer() { ::close(fd_); }
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    uint16_t port() const { return port_; }

    bool Send(const std::vector<uint8_t>& bytes, uint16_t port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a),
                        sizeof a) == static_cast<ssize_t>(bytes.size());
    }

    // The next datagram within `ms`, with the port it came from; `idle` runs
    // between short polls (a test pumps Qt's events there).
    std::optional<std::vector<uint8_t>> Receive(int ms, uint16_t* fromPort = nullptr,
                                                const std::function<void()>& idle = {}) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, idle ? 5 : ms) == 1) break;
            if (!idle || std::chrono::steady_clock::now() >= end) return std::nullopt;
            idle();
        }
        std::vector<uint8_t> buf(2048);
        sockaddr_in a{};
        socklen_t len = sizeof a;
        const ssize_t n =
            ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&a), &len);
        if (n < 0) return std::nullopt;
        buf.resize(static_cast<size_t>(n));
        if (fromPort) *fromPort = ntohs(a.sin_port);
        return buf;
    }

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

}  // namespace fw::test
