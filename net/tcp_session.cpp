#include "net/tcp_session.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <functional>
#include <vector>

#include "net/socket_errors.h"
#include "platform/chosen_interface.h"
#include "platform/winsock_errors.h"

namespace fw {

constexpr const char* kCancelledText = "Cancelled";

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A file receive moves bigger chunks than the reply buffer: each chunk costs
// a receive and a write, and at 1465 bytes these dominate a large ROM read.
constexpr size_t kFileChunk = size_t{64} * 1024;

int LastSocketError() {
    return WinsockErrorFromErrno(errno);
}

milliseconds Since(Clock::time_point t) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - t);
}

}  // namespace

std::string BoundText(milliseconds bound) {
    const long long ms = bound.count();
    if (ms % 1000 != 0) return std::to_string(ms) + " ms";
    const long long s = ms / 1000;
    return std::to_string(s) + (s == 1 ? " second" : " seconds");
}

TcpSession::TcpSession(NetLimits limits) : limits_(limits) {}

TcpSession::~TcpSession() {
    CloseSocket();
}

void TcpSession::CloseSocket() {
    if (fd_ < 0) return;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    fd_ = -1;
}

int32_t TcpSession::OpenSocket() {
    CloseSocket();
    // IPPROTO_TCP rather than a look-up of "tcp": /etc/protocols may be absent.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd_ < 0) {
        LastError = SocketErrorLine("Socket Error: ", LastSocketError());
        return -1;
    }
    if (!BindToChosenInterface(fd_)) {
        LastError = SocketErrorLine("Socket Error: ", LastSocketError());
        CloseSocket();
        return -1;
    }
    int one = 1;
    if (::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) return -10;
    return 1;
}

int32_t TcpSession::ConnectTo(const std::string& ip, uint16_t port) {
    const std::string failed =
        "Failed to connect socket to IP : " + ip + " and port : " + std::to_string(port);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (fd_ < 0 || ::inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) != 1) {
        LastError = failed;
        return -1;
    }
    // Connect without blocking, so that a router that never answers the
    // handshake costs at most the connect bound.
    const int flags = ::fcntl(fd_, F_GETFL);
    ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    int r = ::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    if (r != 0 && (errno == EINPROGRESS || errno == EINTR)) {
        const auto start = Clock::now();
        for (;;) {
            const milliseconds left = limits_.connect - Since(start);
            if (left.count() <= 0) {
                ::fcntl(fd_, F_SETFL, flags);
                LastError = failed + " (no answer within " + BoundText(limits_.connect) + ")";
                return -1;
            }
            pollfd p[2] = {{fd_, POLLOUT, 0}, {limits_.cancelFd, POLLIN, 0}};
            const int n = ::poll(p, limits_.cancelFd >= 0 ? 2 : 1, static_cast<int>(left.count()));
            if (n < 0 && errno == EINTR) continue;
            if (n == 0) continue;
            if (limits_.cancelFd >= 0 && (p[1].revents & POLLIN)) {
                ::fcntl(fd_, F_SETFL, flags);
                LastError = kCancelledText;
                return -1;
            }
            int err = 0;
            socklen_t len = sizeof err;
            if (n < 0 || ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
            r = err == 0 ? 0 : -1;
            break;
        }
    }
    ::fcntl(fd_, F_SETFL, flags);
    if (r != 0) {
        LastError = failed;
        return -1;
    }
    return 1;
}

TcpSession::Wait TcpSession::WaitFor(short events, const char* exceptText, const char* notReadyText,
                                     milliseconds slice) {
    // The cancel source is watched beside the socket: a cancel ends the wait.
    pollfd both[2] = {{fd_, static_cast<short>(events | POLLPRI), 0},
                      {limits_.cancelFd, POLLIN, 0}};
    const pollfd& p = both[0];
    const int n = ::poll(both, limits_.cancelFd >= 0 ? 2 : 1,
                         static_cast<int>(std::max<long long>(slice.count(), 0)));
    if (n < 0) {
        if (errno == EINTR) return Wait::TimedOut;
        LastError = SocketErrorLine("Socket Error: ", LastSocketError());
        return Wait::Failed;
    }
    if (n == 0) return Wait::TimedOut;
    if (limits_.cancelFd >= 0 && (both[1].revents & POLLIN)) {
        LastError = kCancelledText;
        return Wait::Failed;
    }
    // Urgent data is what the exception set reports for a connected socket.
    if (p.revents & POLLPRI) {
        LastError = exceptText;
        return Wait::Failed;
    }
    // An error or hang-up is left for the send or receive to report.
    if (!(p.revents & (events | POLLERR | POLLHUP))) {
        LastError = notReadyText;
        return Wait::Failed;
    }
    return Wait::Ready;
}

int32_t TcpSession::SendData(const void* data, int32_t length, ProgressBar* progress) {
    if (fd_ < 0) {
        LastError = SocketErrorLine("Send Socket Error: ", WinsockErrorFromErrno(ENOTSOCK));
        return -1;
    }
    if (length <= 0) return 0;
    const auto* bytes = static_cast<const uint8_t*>(data);
    int32_t sent = 0;
    const auto started = Clock::now();
    auto lastMove = started;
    while (sent < length) {
        const milliseconds idle = Since(lastMove);
        if (idle >= limits_.silence) {
            LastError = "Router took no data for " + BoundText(limits_.silence) + " in send data.";
            return -1;
        }
        // A router that takes a byte now and then never ends a send either.
        if (limits_.total.count() > 0 && Since(started) >= limits_.total) {
            LastError = "Router took the data too slowly : not all sent within " +
                        BoundText(limits_.total) + " in send data.";
            return -1;
        }
        // A wait that runs out is not a failure: the send below finds out.
        if (WaitFor(POLLOUT, "Unexcept condition to send data ", "Unexcept condition in send data ",
                    std::min(limits_.wait, limits_.silence - idle)) == Wait::Failed)
            return -1;
        // MSG_NOSIGNAL: a router that drops the connection must yield an
        // error text, not a SIGPIPE that ends the program.
        const ssize_t n = ::send(fd_, bytes + sent, static_cast<size_t>(length - sent),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<int32_t>(n);
            if (progress) progress->advance(static_cast<int>(n));
            lastMove = Clock::now();
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        LastError = SocketErrorLine("Send Data Error: ", LastSocketError());
        return -1;
    }
    return sent;
}

namespace {

// What the receive loop does with each chunk: 0 to go on, -1 to fail (with
// LastError set).
using ChunkSink = std::function<int(const uint8_t* chunk, size_t n)>;

// The receive loop shared by the receive operations: chunks until the peer
// closes or `limit` bytes arrived, and a wait whenever nothing is there yet.
// Bounded by the silence between bytes and by the whole receive.
int64_t ReceiveLoop(int fd, const NetLimits& limits, std::string& lastError, uint8_t* chunk,
                    size_t chunkSize, const ChunkSink& take,
                    const std::function<bool(milliseconds)>& wait, uint64_t limit = UINT64_MAX) {
    uint64_t total = 0;
    const auto started = Clock::now();
    auto lastData = started;
    for (;;) {
        if (total >= limit) return static_cast<int64_t>(total);
        const milliseconds idle = Since(lastData);
        if (idle >= limits.silence) {
            lastError =
                "No data from router for " + BoundText(limits.silence) + " in receive data.";
            return -1;
        }
        milliseconds slice = std::min(limits.wait, limits.silence - idle);
        if (limits.total.count() > 0) {
            const milliseconds left = limits.total - Since(started);
            if (left.count() <= 0) {
                lastError = "Router reply not complete within " + BoundText(limits.total) +
                            " in receive data.";
                return -1;
            }
            slice = std::min(slice, left);
        }
        // Wait first: a receive would step over urgent data and hide it.
        if (!wait(slice)) return -1;
        const size_t want = static_cast<size_t>(std::min<uint64_t>(chunkSize, limit - total));
        const ssize_t n = ::recv(fd, chunk, want, MSG_DONTWAIT);
        if (n > 0) {
            // Without a limit the count must stay a 32-bit result.
            if (limit == UINT64_MAX && total + static_cast<uint64_t>(n) > INT32_MAX) {
                lastError = "Read Data grater than receive buffer!";
                return -1;
            }
            chunk[n] = 0;
            if (take(chunk, static_cast<size_t>(n)) < 0) return -1;
            total += static_cast<uint64_t>(n);
            lastData = Clock::now();
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        // The peer closed or dropped the connection: what arrived is the reply.
        if (total == 0) {
            lastError = "Read Data error!";
            return -1;
        }
        return static_cast<int64_t>(total);
    }
}

}  // namespace

int32_t TcpSession::ReceiveToBuffer(std::span<uint8_t> buffer) {
    if (!buffer.empty()) buffer[0] = 0;
    if (fd_ < 0) {
        LastError = "INVALID_SOCKET in receive data.";
        return -1;
    }
    const size_t capacity = std::min<size_t>(buffer.size(), INT32_MAX);
    std::array<uint8_t, kReceiveChunk + 1> chunk{};
    size_t total = 0;
    auto take = [&](const uint8_t* data, size_t n) {
        // The chunk and its zero byte must fit with room to spare.
        if (total + n + 1 >= capacity) {
            const size_t fit = capacity > total + 1 ? capacity - total - 1 : 0;
            std::copy_n(data, fit, buffer.begin() + static_cast<ptrdiff_t>(total));
            if (capacity > 0) buffer[capacity - 1] = 0;
            LastError = "Read Data grater than receive buffer!";
            return -1;
        }
        std::copy_n(data, n + 1, buffer.begin() + static_cast<ptrdiff_t>(total));
        total += n;
        return 0;
    };
    auto wait = [&](milliseconds slice) {
        return WaitFor(POLLIN, "Unexcept condition to receive data ",
                       "Unexcept condition in receive data ", slice) != Wait::Failed;
    };
    return static_cast<int32_t>(
        ReceiveLoop(fd_, limits_, LastError, chunk.data(), kReceiveChunk, take, wait));
}

int64_t TcpSession::ReceiveUpTo(uint64_t limit, const Sink& sink, bool* beyond) {
    if (beyond) *beyond = false;
    if (fd_ < 0) {
        LastError = "INVALID_SOCKET in receive data.";
        return -1;
    }
    std::vector<uint8_t> chunk(kFileChunk + 1);
    auto wait = [&](milliseconds slice) {
        return WaitFor(POLLIN, "Unexcept condition to receive data ",
                       "Unexcept condition in receive data ", slice) != Wait::Failed;
    };
    const int64_t got =
        ReceiveLoop(fd_, limits_, LastError, chunk.data(), kFileChunk, sink, wait, limit);
    if (got < 0 || static_cast<uint64_t>(got) < limit || !beyond) return got;
    // All that was asked for is here. A peer that goes on sending is told
    // apart from one that closes: a short look, never a long wait.
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 200) == 1) {
        uint8_t probe = 0;
        *beyond = ::recv(fd_, &probe, 1, MSG_DONTWAIT | MSG_PEEK) > 0;
    }
    return got;
}

}  // namespace fw
