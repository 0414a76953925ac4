#include "tftp/tftp_socket.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>
#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/chosen_interface.h"
#include "platform/winsock_errors.h"

namespace fw {

namespace {

// The router answers a block within a round trip. Waiting that long here
// for its reply costs less than going back through the event loop for each
// datagram, so a wake-up keeps taking replies while they come within
// kLinger of each other, for at most kSlice: then the windows get their turn
// (well within a frame) and the notifier fires again for the rest.
constexpr auto kLinger = std::chrono::microseconds(2000);
constexpr auto kSlice = std::chrono::microseconds(6000);

}  // namespace

TftpSocket::TftpSocket(const std::string& bindAddress, QObject* parent) : QObject(parent) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    if (::inet_pton(AF_INET, bindAddress.c_str(), &a.sin_addr) != 1) {
        error_ = "bad local address " + bindAddress;
        return;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error_ = std::string("cannot open a UDP socket: ") + std::strerror(errno);
        return;
    }
    if (!BindToChosenInterface(fd)) {
        error_ = "cannot bind a UDP socket to network interface " + ChosenInterface() + ": " +
                 std::strerror(errno);
        ::close(fd);
        return;
    }
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        error_ = "cannot bind a UDP socket to " + bindAddress + ": " + std::strerror(errno);
        ::close(fd);
        return;
    }
    fd_ = fd;
    localPort_ = ntohs(a.sin_port);
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TftpSocket::ReadPending);
}

TftpSocket::~TftpSocket() {
    if (notifier_) notifier_->setEnabled(false);
    if (fd_ >= 0) ::close(fd_);
}

void TftpSocket::setReceiving(bool on) {
    receiving_ = on;
    if (notifier_) notifier_->setEnabled(on);
}

int TftpSocket::SendTo(Bytes datagram, const sockaddr_in& to) {
    if (fd_ < 0) return WinsockErrorFromErrno(EBADF);
    const ssize_t n = ::sendto(fd_, datagram.data(), datagram.size(), MSG_NOSIGNAL,
                               reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (n == static_cast<ssize_t>(datagram.size())) return 0;
    return WinsockErrorFromErrno(n < 0 ? errno : EMSGSIZE);
}

void TftpSocket::ReadPending() {
    // The receiver may run a nested event loop, turn receiving off, or
    // destroy this socket: each round checks again.
    QPointer<TftpSocket> self(this);
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + kSlice;
    while (self && receiving_) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        // MSG_TRUNC: the datagram's real length, however much of it fits.
        const ssize_t n = ::recvfrom(fd_, buffer_.data(), buffer_.size(), MSG_TRUNC,
                                     reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) {
            // Drained (or an error the next datagram will not have): wait a
            // little for the next reply while the slice lasts.
            if (errno != EAGAIN && errno != EWOULDBLOCK) return;
            const auto left = std::min<Clock::duration>(kLinger, end - Clock::now());
            if (left <= Clock::duration::zero()) return;
            const auto us = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
            const timespec wait{0, static_cast<long>(us) * 1000};
            pollfd p{fd_, POLLIN, 0};
            if (::ppoll(&p, 1, &wait, nullptr) <= 0) return;
            continue;
        }
        const size_t size = static_cast<size_t>(n);
        const size_t kept = std::min(size, buffer_.size());
        if (receiver_) receiver_(Bytes(buffer_.data(), kept), size, from);
    }
}

}  // namespace fw
