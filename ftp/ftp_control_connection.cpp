/*
 * Drives one non-blocking TCP socket from two socket notifiers. The write notifier reports the end
 * of the connect and then sends queued output. The read notifier fills in_, and while want_ is
 * set, deliver() cuts in_ into lines for onLine. watch() works out from connecting_, connected_,
 * peerClosed_ and out_ which notifier should be on. alive_ lets a deliver() loop notice that a
 * handler destroyed the object, and close() resets every flag and buffer so a later connectTo()
 * starts from nothing.
 */
#include "ftp/ftp_control_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <QTimer>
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
    // release() hands the notifier to Qt's deferred delete, so the member is empty at once and a
    // second Drop of it does nothing.
    n.release()->deleteLater();
}

int LastWinsockError() {
    return WinsockErrorFromErrno(errno);
}

// One activation reads at most this much, so a flood cannot hold the loop.
constexpr size_t kReadPerActivation = 4 * kMaxLineBytes;

}  // namespace

FtpControlConnection::FtpControlConnection() = default;

FtpControlConnection::~FtpControlConnection() {
    *alive_ = false;
    close();
}

int FtpControlConnection::connectTo(uint32_t address, uint16_t port) {
    // An earlier socket, its notifiers and both buffers go first, so a reconnect starts with empty
    // in_ and out_ and cleared flags.
    close();
    fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd_) return LastWinsockError();
    if (!BindToChosenInterface(fd_.get())) {
        // The error is read before close(), whose own calls could change errno.
        const int error = LastWinsockError();
        close();
        return error;
    }
    // The router sees the end of a session as a reset, as it always has.
    linger l{1, 0};
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(address);
    // A non-blocking connect normally returns EINPROGRESS. Only other errors fail at once;
    // otherwise the outcome arrives later in writable().
    if (::connect(fd_.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 &&
        errno != EINPROGRESS) {
        const int error = LastWinsockError();
        close();
        return error;
    }
    connecting_ = true;
    readNotifier_ = std::make_unique<QSocketNotifier>(fd_.get(), QSocketNotifier::Read);
    writeNotifier_ = std::make_unique<QSocketNotifier>(fd_.get(), QSocketNotifier::Write);
    QObject::connect(readNotifier_.get(), &QSocketNotifier::activated, [this] { readable(); });
    QObject::connect(writeNotifier_.get(), &QSocketNotifier::activated, [this] { writable(); });
    // The end of a connect shows as writability, so only the write notifier is on until writable()
    // sets connected_.
    readNotifier_->setEnabled(false);
    writeNotifier_->setEnabled(true);
    return 0;
}

void FtpControlConnection::watch() {
    if (!readNotifier_) return;
    // While connected the socket is always watched: a close while nobody
    // reads is noticed too.
    readNotifier_->setEnabled(connected_ && !peerClosed_);
    writeNotifier_->setEnabled(connecting_ || !out_.empty());
}

void FtpControlConnection::writable() {
    if (connecting_) {
        connecting_ = false;
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd_.get(), SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) {
            const int error = WinsockErrorFromErrno(err);
            // close() comes before onConnected, so the handler sees connected() false and may call
            // connectTo() again from inside.
            close();
            if (onConnected) onConnected(error);
            return;
        }
        connected_ = true;
        watch();
        if (onConnected) onConnected(0);
        return;
    }
    flushOut();
}

void FtpControlConnection::flushOut() {
    while (!out_.empty() && fd_) {
        const ssize_t n = ::send(fd_.get(), out_.data(), out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            out_.erase(0, static_cast<size_t>(n));
            continue;
        }
        // The rest waits for the next write activation; watch() keeps the write notifier on
        // because out_ is not empty.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
        // The peer is gone: the read side reports it.
        out_.clear();
        break;
    }
    watch();
}

int FtpControlConnection::send(const std::string& text) {
    // Before the connect ends, or after close(), nothing is queued and a fixed Winsock number is
    // returned.
    if (!fd_ || !connected_) return 10057;
    const bool queued = !out_.empty();
    out_ += text;
    // Queued output means the socket was full at the last try. The write notifier, already on,
    // sends the whole queue in order.
    if (queued) return 0;
    while (!out_.empty()) {
        const ssize_t n = ::send(fd_.get(), out_.data(), out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            out_.erase(0, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
        out_.clear();
        // Unlike flushOut(), a failure here is returned to the caller.
        return LastWinsockError();
    }
    watch();
    return 0;
}

void FtpControlConnection::readable() {
    if (!fd_) return;
    char buffer[16384];
    size_t taken = 0;
    int error = 0;
    // At most 4 × 65536 = 262144 bytes per activation, which is 16 full 16384-byte receives.
    // Anything left fires the read notifier again.
    while (taken < kReadPerActivation) {
        const ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            in_.append(buffer, static_cast<size_t>(n));
            taken += static_cast<size_t>(n);
            continue;
        }
        // A hard receive error counts as a close too, so watch() switches reading off.
        if (n == 0) {
            peerClosed_ = true;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            error = LastWinsockError();
            peerClosed_ = true;
        }
        break;
    }
    watch();
    // With no line wanted, data stays in in_, and only a close is reported.
    if (!want_) {
        if (peerClosed_ && onClosedIdle) onClosedIdle();
        return;
    }
    // With data still buffered, the error is not reported. deliver() hands over the buffered
    // lines, then the empty line that peerClosed_ produces.
    if (error != 0 && in_.empty()) {
        if (onError) onError(error);
        return;
    }
    deliver();
}

void FtpControlConnection::deliver() {
    // A handler that calls wantLines() or reads again starts no nested loop; the running loop
    // carries on.
    if (delivering_) return;
    delivering_ = true;
    // A handler may destroy this object, and afterwards expired() is the only thing the loop
    // reads.
    const std::weak_ptr<bool> alive = alive_;
    while (want_) {
        const size_t lf = in_.find('\n');
        std::string line;
        // Cut at the LF when it lies within the first 65536 bytes. For example, 70000 bytes with
        // no LF yield a 65536-byte piece, and the other 4464 bytes wait for more.
        if (lf != std::string::npos && lf < kMaxLineBytes) {
            line = in_.substr(0, lf + 1);
            in_.erase(0, lf + 1);
        } else if (in_.size() >= kMaxLineBytes) {
            line = in_.substr(0, kMaxLineBytes);
            in_.erase(0, kMaxLineBytes);
        } else if (peerClosed_) {
            // What is left of a line, then the close itself.
            line = std::move(in_);
            in_.clear();
            // An empty rest is the close itself: want_ drops, so the loop ends after handing over
            // "". A non-empty rest goes first, and the next pass hands over "".
            if (line.empty()) want_ = false;
        } else {
            break;
        }
        if (onLine) onLine(line);
        if (alive.expired()) return;
    }
    delivering_ = false;
}

void FtpControlConnection::wantLines(bool want) {
    want_ = want;
    // Switching off, or asking again from inside deliver(), needs nothing more, because the
    // running loop reads want_.
    if (!want || delivering_) return;
    // A post is made only when a line, a full piece or the close is already waiting; otherwise the
    // next read activation delivers.
    if (in_.find('\n') != std::string::npos || in_.size() >= kMaxLineBytes || peerClosed_) {
        // Handed over from the event loop, so no handler runs inside the
        // caller's.
        const std::weak_ptr<bool> alive = alive_;
        QTimer::singleShot(0, &posts_, [this, alive] {
            if (!alive.expired()) deliver();
        });
    }
}

bool FtpControlConnection::inputWaiting() {
    if (!in_.empty() || peerClosed_) return true;
    char c;
    // MSG_PEEK takes nothing, so the byte stays for the next read.
    return fd_ && ::recv(fd_.get(), &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

void FtpControlConnection::discardInput() {
    in_.clear();
    if (!fd_) return;
    // One receive of whatever else is waiting.
    char buffer[16384];
    const ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    // A 0 means the peer closed. It is kept so that peerClosed() and inputWaiting() report it.
    if (n == 0) peerClosed_ = true;
}

bool FtpControlConnection::peerClosed() {
    // A connection that is not open counts as closed.
    if (!connected_ || peerClosed_) return true;
    // What the router said while nobody listened ("421 Timeout.", say) is
    // taken in, so the close behind it shows.
    char buffer[16384];
    for (size_t taken = 0; taken < kReadPerActivation;) {
        const ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            in_.append(buffer, static_cast<size_t>(n));
            taken += static_cast<size_t>(n);
            continue;
        }
        // A hard error counts as a close, as in readable().
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            peerClosed_ = true;
        break;
    }
    return peerClosed_;
}

int FtpControlConnection::close() {
    // Drop is used because close() may run inside a notifier's own activation, from an onLine or
    // onConnected handler.
    Drop(readNotifier_);
    Drop(writeNotifier_);
    // want_ false ends a running deliver() loop at its next check.
    connecting_ = connected_ = peerClosed_ = want_ = false;
    delivering_ = false;
    in_.clear();
    out_.clear();
    return fd_.reset() == 0 ? 0 : LastWinsockError();
}

uint32_t FtpControlConnection::localAddress() const {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    // 0 stands for no socket or a failed query, and the same holds in peerAddress().
    if (!fd_ || ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
    return ntohl(sa.sin_addr.s_addr);
}

uint32_t FtpControlConnection::peerAddress() const {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (!fd_ || ::getpeername(fd_.get(), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
    return ntohl(sa.sin_addr.s_addr);
}

}  // namespace fw
