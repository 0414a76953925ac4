/*
 * Sends one ICMP echo request to an IPv4 address and waits for the matching reply. Pinger::open
 * tries an unprivileged ping socket and then a raw one, as the EchoSocket setting allows, each
 * bound to the chosen interface. echo builds the request with EchoRequest and sends it; awaitReply
 * then reads datagrams until IsOurEchoReply accepts one or the deadline passes. A reply matches on
 * sender, identifier and sequence. The sequence comes from a counter shared by all pingers; the
 * identifier is the process id on a raw socket and the socket's local port on a ping socket, read
 * after the send.
 */
#include "platform/icmp_echo.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/chosen_interface.h"
#include "platform/wait_readable.h"

namespace fw {

namespace {

constexpr uint8_t kEchoReplyType = 0;
constexpr uint8_t kEchoRequestType = 8;
constexpr size_t kIcmpHeaderSize = 8;
constexpr size_t kMinIpHeaderSize = 20;
constexpr uint8_t kIcmpProtocol = 1;

// Shared by every pinger of the process, so two echoes in flight never carry
// the same identifier and sequence pair.
std::atomic<uint16_t> g_sequence{1};

void PutText(std::vector<uint8_t>& out, const char* text) {
    for (const char* p = text; *p; ++p) out.push_back(static_cast<uint8_t>(*p));
}

}  // namespace

// Adds big-endian 16-bit words in 32 bits, takes an odd last byte as the high half of a word,
// folds the carries back in and complements. Example: bytes 08 00 00 00 sum to 0x0800, which gives
// 0xF7FF.
uint16_t InternetChecksum(Bytes data) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < data.size(); i += 2) sum += *ReadBE16(data, i);
    if (data.size() % 2) sum += static_cast<uint32_t>(data.back()) << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

std::vector<uint8_t> EchoRequest(uint16_t identifier, uint16_t sequence) {
    std::vector<uint8_t> out;
    out.push_back(kEchoRequestType);
    out.push_back(0);  // code
    PutBE16(out, 0);   // checksum, filled below
    PutBE16(out, identifier);
    PutBE16(out, sequence);
    PutText(out, "   1234567890");
    // Pads with blanks to kEchoDataSize data bytes after the 8-byte header, 64 bytes in all. The
    // checksum field is still zero when the sum is taken.
    out.resize(kIcmpHeaderSize + kEchoDataSize, ' ');
    const uint16_t sum = InternetChecksum(out);
    // The checksum is stored big-endian in bytes 2 and 3.
    out[2] = static_cast<uint8_t>(sum >> 8);
    out[3] = static_cast<uint8_t>(sum);
    return out;
}

bool IsOurEchoReply(Bytes datagram, uint32_t from, const EchoMatch& match) {
    // The sender must be the address that was echoed, so a reply from another host with the same
    // identifier and sequence is refused.
    if (from != match.to) return false;
    size_t icmp = 0;
    if (match.withIpHeader) {
        if (datagram.size() < kMinIpHeaderSize) return false;
        // The version nibble must be 4, and the protocol byte at offset 9 must say ICMP.
        if ((datagram[0] >> 4) != 4 || datagram[9] != kIcmpProtocol) return false;
        // The header length counts 32-bit words and includes any options.
        icmp = static_cast<size_t>(datagram[0] & 0x0F) * 4;
        // Example: a first byte of 0x45 gives 20 bytes, and 0x46 gives 24 with one option word.
        // Anything under 20 is malformed.
        if (icmp < kMinIpHeaderSize || icmp > datagram.size()) return false;
    }
    // The whole ICMP header must lie inside the datagram before the type, code, identifier and
    // sequence are read.
    if (!Fits(datagram, icmp, kIcmpHeaderSize)) return false;
    // Type 0 with code 0 is an echo reply. The identifier and sequence sit at offsets 4 and 6 of
    // the ICMP header.
    return datagram[icmp] == kEchoReplyType && datagram[icmp + 1] == 0 &&
           ReadBE16(datagram, icmp + 4) == match.identifier &&
           ReadBE16(datagram, icmp + 6) == match.sequence;
}

Pinger::Pinger(int timeoutMs, LogPane* log, EchoSocket socket)
    : timeoutMs_(timeoutMs), log_(log), socket_(socket) {}

namespace {

// A socket of `type` for the echo, bound to the chosen interface; -1 with
// errno set.
int EchoSocketOf(int type) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, IPPROTO_ICMP);
    // When BindToChosenInterface succeeds the socket is kept. A failed socket() passes its -1
    // straight through.
    if (fd < 0 || BindToChosenInterface(fd)) return fd;
    // errno is saved across close, so the caller sees why the bind was refused.
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
}

}  // namespace

int Pinger::open(bool* raw) {
    std::string why;
    bool denied = true;  // every socket tried was refused for want of permission
    auto refusedFor = [&](const char* what) {
        // Any refusal not about permission makes denied false for good, so EchoAllowed stays true
        // when the failure has another cause.
        denied = denied && (errno == EPERM || errno == EACCES);
        why += std::string(why.empty() ? "" : "; ") + what + std::strerror(errno);
    };
    if (socket_ != EchoSocket::Raw) {
        const int fd = EchoSocketOf(SOCK_DGRAM);
        if (fd >= 0) {
            *raw = false;
            refused_ = false;
            return fd;
        }
        refusedFor("ping socket: ");
    }
    if (socket_ != EchoSocket::Ping) {
        const int fd = EchoSocketOf(SOCK_RAW);
        if (fd >= 0) {
            *raw = true;
            refused_ = false;
            return fd;
        }
        refusedFor("raw socket: ");
    }
    // refused_ is set only when every socket tried failed with EPERM or EACCES; under Auto that
    // means both.
    refused_ = denied;
    // The exchange makes the log line appear once per pinger, even when two threads fail at the
    // same moment.
    if (!reported_.exchange(true) && log_) log_->append("ICMP echo not available: " + why);
    return -1;
}

bool Pinger::Echo(const std::string& address, const std::function<void()>& between) {
    return echo(address, between, -1);
}

bool Pinger::EchoUnless(const std::string& address, int cancelFd) {
    return echo(address, {}, cancelFd);
}

bool Pinger::echo(const std::string& address, const std::function<void()>& between, int cancelFd) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    // Text that is not a dotted IPv4 address fails before any socket is opened.
    if (::inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1) return false;
    bool raw = false;
    const int fd = open(&raw);
    if (fd < 0) return false;

    EchoMatch match;
    match.withIpHeader = raw;
    match.to = to.sin_addr.s_addr;
    // A ping socket puts its own identifier into the echo (its local port);
    // a raw one sends ours.
    match.identifier = raw ? static_cast<uint16_t>(::getpid()) : 0;
    // The counter wraps from 65535 to 0.
    match.sequence = g_sequence.fetch_add(1);
    const int ttl = kEchoTtl;
    ::setsockopt(fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);
    // IP flags 0: the echo may be fragmented like any other, no don't-fragment bit.
    const int pmtu = IP_PMTUDISC_DONT;
    ::setsockopt(fd, IPPROTO_IP, IP_MTU_DISCOVER, &pmtu, sizeof pmtu);
    const std::vector<uint8_t> request = EchoRequest(match.identifier, match.sequence);
    bool answered = false;
    // Only a send that takes the whole request leads to waiting.
    if (::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to),
                 sizeof to) == static_cast<ssize_t>(request.size())) {
        sockaddr_in local{};
        socklen_t len = sizeof local;
        // On a ping socket the port is read after the send, and that port, not the 0 written into
        // the request, becomes the identifier to match.
        if (!raw && ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0)
            match.identifier = ntohs(local.sin_port);
        answered = awaitReply(fd, match, between, cancelFd);
    }
    ::close(fd);
    return answered;
}

bool Pinger::awaitReply(int fd, const EchoMatch& match, const std::function<void()>& between,
                        int cancelFd) {
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed once, so datagrams that are not ours do not stretch the wait.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs_);
    // Room for the largest IPv4 datagram: nothing arrives cut short.
    std::vector<uint8_t> buf(65536);
    for (;;) {
        // Anything other than readable data ends the echo as unanswered: timeout, cancellation or
        // a failed wait.
        if (WaitReadable(fd, deadline, between, 10, cancelFd) != WaitResult::Readable) return false;
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        // MSG_DONTWAIT because the wait has already reported data. EAGAIN or EINTR just goes back
        // to waiting.
        const ssize_t n = ::recvfrom(fd, buf.data(), buf.size(), MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        // Any other datagram, such as another echo's reply seen by a raw socket, is skipped and
        // the wait goes on.
        if (IsOurEchoReply(Bytes(buf.data(), static_cast<size_t>(n)), from.sin_addr.s_addr, match))
            return true;
    }
}

}  // namespace fw
