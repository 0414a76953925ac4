// The data-connection side of TPowersock: listening, taking the peer's
// connection, and moving a file through it in 64 KiB blocks.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "ftp/ftp_errors.h"
#include "ftp/powersock.h"
#include "platform/winsock_errors.h"

namespace fw {

namespace {

using Clock = std::chrono::steady_clock;

// The same errno-to-Winsock conversion as in the other TPowersock file, kept local to this one.
int LastWinsockError() {
    return WinsockErrorFromErrno(errno);
}

std::string AddressText(uint32_t address) {
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// Closes a file descriptor on every way out of a scope.
struct FileCloser {
    // A negative descriptor from a failed open is left alone.
    int fd;
    ~FileCloser() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

// Port 0 lets the system pick a free port, which GetLocalPort then reads. The backlog of 1 suits a
// single data connection, and each failing step goes to ErrorManager, which throws.
void TPowersock::Listen() {
    StatusMessage(kLevelTrace, "Listen");
    if (fd_ < 0) ErrorManager(LastWinsockError());
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = 0;
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
        ErrorManager(LastWinsockError());
    if (::listen(fd_, 1) != 0) ErrorManager(LastWinsockError());
}

uint32_t TPowersock::GetLocalAddress() const {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    // A failing getsockname gives 0, which a caller cannot tell from a socket bound to any
    // address.
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
    return ntohl(sa.sin_addr.s_addr);
}

uint16_t TPowersock::GetLocalPort() const {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
    return ntohs(sa.sin_port);
}

uint32_t TPowersock::GetPeerAddress() const {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
    return ntohl(sa.sin_addr.s_addr);
}

void TPowersock::Accept(uint32_t peer) {
    StatusMessage(kLevelInfo, "Accepting");
    const auto started = Clock::now();
    for (;;) {
        if (Halted()) throw ESockError(kAcceptingCanceled);
        sockaddr_in from{};
        socklen_t len = sizeof from;
        // The accepted socket is non-blocking too, so the later send and capture loops keep their
        // wait passes.
        const int c =
            ::accept4(fd_, reinterpret_cast<sockaddr*>(&from), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (c >= 0) {
            const uint32_t address = ntohl(from.sin_addr.s_addr);
            // An accepted connection replaces the listening socket in fd_. From then on only the
            // data connection is open, and no second peer can connect.
            if (peer == 0 || address == peer) {
                ::close(fd_);
                fd_ = c;
                connected_ = true;
                return;
            }
            // Only the router we talk to may deliver or take our data.
            ::close(c);
            StatusMessage(kLevelInfo, "Refused data connection from " + AddressText(address));
            continue;
        }
        // These errors leave the listening socket usable, so the loop tries again at once without
        // waiting.
        if (errno == ECONNABORTED || errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) throw ESockError(kDataConnectionError);
        // The limit runs from the start of Accept, and refused connections do not renew it.
        if (WaitLimit.count() > 0 && Clock::now() - started >= WaitLimit)
            throw ESockError(kDataConnectionTimedOut);
        WaitPass(POLLIN);
    }
}

void TPowersock::CloseGracefully() {
    if (fd_ < 0) return;
    // Turning linger off restores the default close, so queued data is still delivered and the
    // connection ends in order, unlike the abortive close NewSocket sets up.
    linger l{0, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd_);
    fd_ = -1;
    connected_ = false;
}

void TPowersock::SendFile(const std::string& path) {
    StatusMessage(kLevelInfo, "Sending Buffer");
    FileCloser in{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) throw FrameworkException("Cannot open file \"" + path + "\"");
    // The size is measured once up front, so a file that grows during the send is only sent up to
    // that size.
    const off_t size = ::lseek(in.fd, 0, SEEK_END);
    if (size < 0 || ::lseek(in.fd, 0, SEEK_SET) != 0)
        throw FrameworkException("Cannot open file \"" + path + "\"");
    off_t position = 0;
    // Each block is read into buffer_ and sent whole before the next one. SendFile starts no timer
    // of its own, so only WaitLimit and a halt bound it.
    while (position < size && !Halted()) {
        const ssize_t n = ::read(in.fd, buffer_.data(), buffer_.size());
        if (n < 0) throw FrameworkException("Stream read error");
        if (n == 0) break;  // the file shrank under us: send what there was
        position += n;
        SendAll(buffer_.data(), static_cast<size_t>(n), true);
    }
    // A halt ends the loop early and is reported as an abort, with Canceled cleared for the next
    // operation.
    if (Halted()) {
        Canceled = false;
        throw EAbortError(kSendAborted);
    }
}

void TPowersock::CaptureFile(const std::string& path) {
    // BytesRecvd restarts at 0 for each file, while SendFile leaves BytesSent accumulating.
    BytesRecvd = 0;
    TimerOn();
    // Opening truncates any existing file, so a failed capture leaves a partial or empty file at
    // path.
    FileCloser out{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
    try {
        if (out.fd < 0) throw FrameworkException("Cannot create file \"" + path + "\"");
        while (!Halted()) {
            const ssize_t n = ::recv(fd_, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
            if (n > 0) {
                // write may take fewer bytes than asked, so the block is written in a loop,
                // retrying on EINTR. A zero-byte or failed write throws.
                for (ssize_t done = 0; done < n;) {
                    const ssize_t w = ::write(out.fd, buffer_.data() + done, n - done);
                    if (w < 0 && errno == EINTR) continue;
                    if (w <= 0) throw FrameworkException("Stream write error");
                    done += w;
                }
                BytesRecvd += n;
                if (OnPacketRecvd) OnPacketRecvd();
                // The period counts from the last block: a slow but steady
                // router is not cut off, a silent one is.
                TimerRestart();
                MaybePump();
                continue;
            }
            if (n == 0) break;  // the router closed the data connection: the end
            const int err = LastWinsockError();
            // 10057 ends the capture like a close by the peer.
            if (err == 10057) break;
            ErrorManager(err);
            WaitPass(POLLIN);
        }
    } catch (...) {
        TimerOff();
        throw;
    }
    TimerOff();
    // The check comes after the timer is stopped, so a timer that fired during the capture also
    // ends here as an abort.
    if (Halted()) {
        Canceled = false;
        throw EAbortError(kSendAborted);
    }
}

}  // namespace fw
