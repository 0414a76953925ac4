/*
 * Runs the data side of one active-mode transfer. fd_ holds first the listener, then the
 * connection the router opens. listen() and localPort() supply the port for PORT. accept() waits
 * for the router, then send() streams a file descriptor, or receive() hands blocks to a callback.
 * One notifier serves the step in hand, and a set done_ is what lets its activation act. Each step
 * ends with done_ nulled before its callback is called, and each activation moves data for about 4
 * ms at most.
 */
#include "ftp/ftp_data_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/chosen_interface.h"
#include "platform/winsock_errors.h"

namespace fw {

namespace {

// A notifier may be dropped from inside its own activation: it is switched
// off at once and deleted from the event loop.
void Drop(std::unique_ptr<QSocketNotifier>& n) {
    if (!n) return;
    n->setEnabled(false);
    n.release()->deleteLater();
}

using Clock = std::chrono::steady_clock;

// How long one activation may move data before the loop gets its turn.
constexpr auto kSlice = std::chrono::milliseconds(4);

int LastWinsockError() {
    return WinsockErrorFromErrno(errno);
}

// EINTR counts as would-block: the next activation retries.
bool WouldBlock() {
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

}  // namespace

// block_ is sized once and reused for every read and send.
FtpDataConnection::FtpDataConnection() : block_(kDataBlockSize) {}

FtpDataConnection::~FtpDataConnection() {
    *alive_ = false;
    close();
}

int FtpDataConnection::listen() {
    fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    // Bound to the chosen interface, it takes only a router's connection
    // that arrives through it.
    if (!fd_ || !BindToChosenInterface(fd_.get())) return LastWinsockError();
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    // Because sa is zeroed, the port is 0 and the system picks a free one, which localPort()
    // reports. A backlog of 1 serves the single expected connection.
    if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::listen(fd_.get(), 1) != 0)
        return LastWinsockError();
    return 0;
}

uint16_t FtpDataConnection::localPort() const {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (!fd_ || ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
    return ntohs(sa.sin_port);
}

void FtpDataConnection::watch(QSocketNotifier::Type type) {
    notifier_ = std::make_unique<QSocketNotifier>(fd_.get(), type);
    // The notifier type and data_ choose the handler: write sends, read with a data callback
    // receives, and read without one accepts.
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this, type] {
        // A null done_ means the step has ended, so a late activation does nothing.
        if (done_ == nullptr) return;
        if (type == QSocketNotifier::Write)
            writable();
        else if (data_)
            readable();
        else
            acceptable();
    });
}

void FtpDataConnection::accept(uint32_t peer, std::function<void(int)> done) {
    peer_ = peer;
    done_ = std::move(done);
    // data_ is cleared so read activations go to acceptable().
    data_ = nullptr;
    watch(QSocketNotifier::Read);
    acceptable();  // the router may have connected already
}

void FtpDataConnection::acceptable() {
    for (;;) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        UniqueFd c(::accept4(fd_.get(), reinterpret_cast<sockaddr*>(&from), &len,
                             SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (c) {
            // Only the router we talk to may deliver or take our data.
            if (peer_ != 0 && ntohl(from.sin_addr.s_addr) != peer_) continue;
            Drop(notifier_);
            fd_ = std::move(c);
            // done_ is nulled before the call, so the handler may start send() or receive(), or
            // destroy this object.
            auto done = std::move(done_);
            done_ = nullptr;
            done(0);
            return;
        }
        // A connection aborted before accept, or an interrupt, just means trying again.
        if (errno == ECONNABORTED || errno == EINTR) continue;
        if (WouldBlock()) return;
        Drop(notifier_);
        auto done = std::move(done_);
        done_ = nullptr;
        done(LastWinsockError());
        return;
    }
}

void FtpDataConnection::send(UniqueFd in, std::function<void(int64_t)> sent,
                             std::function<void(int)> done) {
    in_ = std::move(in);
    sent_ = std::move(sent);
    done_ = std::move(done);
    data_ = nullptr;
    // Equal counts make the first writable() read a block.
    blockSize_ = blockSent_ = 0;
    watch(QSocketNotifier::Write);
}

void FtpDataConnection::finish(int result) {
    Drop(notifier_);
    auto done = std::move(done_);
    done_ = nullptr;
    done(result);
}

void FtpDataConnection::writable() {
    const auto until = Clock::now() + kSlice;
    const std::weak_ptr<bool> alive = alive_;
    // A block is read only after the previous one has gone out. A 1000-byte block with 600 bytes
    // sent resumes with the remaining 400. When the slice runs out, the notifier stays on and
    // fires again.
    while (Clock::now() < until) {
        if (blockSent_ == blockSize_) {
            const ssize_t n = ::read(in_.get(), block_.data(), block_.size());
            if (n < 0 && errno == EINTR) continue;
            // -1 reports a file read error; 0 is success; any other value is a socket error.
            if (n < 0) return finish(-1);
            if (n == 0) return finish(0);  // the end of the file
            blockSize_ = static_cast<size_t>(n);
            blockSent_ = 0;
        }
        const ssize_t n = ::send(fd_.get(), block_.data() + blockSent_, blockSize_ - blockSent_,
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            blockSent_ += static_cast<size_t>(n);
            if (sent_) sent_(n);
            // sent_ may end the step or destroy this object; either way the loop stops.
            if (alive.expired() || done_ == nullptr) return;
            continue;
        }
        if (n < 0 && WouldBlock()) return;
        return finish(LastWinsockError());
    }
}

void FtpDataConnection::receive(std::function<bool(const char*, size_t)> data,
                                std::function<void(int)> done) {
    data_ = std::move(data);
    done_ = std::move(done);
    watch(QSocketNotifier::Read);
}

void FtpDataConnection::readable() {
    const auto until = Clock::now() + kSlice;
    const std::weak_ptr<bool> alive = alive_;
    while (Clock::now() < until) {
        const ssize_t n = ::recv(fd_.get(), block_.data(), block_.size(), MSG_DONTWAIT);
        if (n > 0) {
            // The callback may end or destroy the connection, which is checked first. A false
            // return ends the transfer with 0.
            const bool more = data_(block_.data(), static_cast<size_t>(n));
            if (alive.expired() || done_ == nullptr) return;
            if (!more) return finish(0);
            continue;
        }
        if (n == 0) return finish(0);  // the router closed: the end of the file
        if (WouldBlock()) return;
        const int error = LastWinsockError();
        // One particular Winsock number is taken as an end of file, like a close; any other fails
        // the transfer.
        return finish(error == 10057 ? 0 : error);
    }
}

void FtpDataConnection::closeGracefully() {
    Drop(notifier_);
    done_ = nullptr;
    if (!fd_) return;
    // With linger off, closing returns at once, and the system still sends what is queued before a
    // normal close.
    linger l{0, 0};
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
    fd_.reset();
}

void FtpDataConnection::close() {
    Drop(notifier_);
    done_ = nullptr;
    // close() also drops the file being sent; done_ is not called.
    in_.reset();
    fd_.reset();
}

}  // namespace fw
