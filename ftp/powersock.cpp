/*
 * Wraps one non-blocking IPv4 TCP socket so that every wait runs in short passes, each of which
 * polls the socket for a few milliseconds, pumps the interface's events and checks the time-out
 * timer. The timer is only checked inside those passes. When its period elapses it sets TimedOut
 * and cancels, and every loop notices this through Halted. Connect resolves the host, on a
 * detached thread when it is a name, and then completes a non-blocking connect. ReadLn and Writeln
 * carry the line exchange that Transaction pairs, and ErrorManager turns every reported Winsock
 * number except the ignored ones into OnError and an ESockError.
 */
#include "ftp/powersock.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "ftp/event_pump.h"
#include "ftp/ftp_errors.h"
#include "ftp/winsock_message.h"
#include "platform/winsock_errors.h"

namespace fw {

namespace {

using Clock = std::chrono::steady_clock;

// How long one pass of a wait sleeps on the socket before the interface
// gets its turn again.
constexpr int kPassMs = 5;
// Loops that never find their socket busy still hand the interface a turn
// this often.
constexpr auto kPumpEvery = std::chrono::milliseconds(15);

// Converts the current errno into the Winsock numbering that ErrorManager and SocketErrorStr use,
// so it must run right after the failing call, before anything else can change errno.
int LastWinsockError() {
    return WinsockErrorFromErrno(errno);
}

// A name lookup on a thread of its own, so the wait for it can pump events
// and give up without waiting for the resolver.
struct Lookup {
    // Guards done and address, which the lookup thread writes while the waiting loop reads them.
    std::mutex mutex;
    bool done = false;
    uint32_t address = 0;  // host order; 0 when the name was not found
};

}  // namespace

// A socket is opened at once, so Connect and Listen find one ready. ReadLn relies on the buffer
// having exactly kSocketBufferSize bytes.
TPowersock::TPowersock() : buffer_(kSocketBufferSize) {
    NewSocket(true);
}

TPowersock::~TPowersock() {
    if (fd_ >= 0) ::close(fd_);
}

// Any open descriptor is closed first, so only one socket is held at a time. With abortiveClose, a
// zero-second linger makes a later close reset the connection. If socket fails, fd_ stays -1 and
// callers check for that.
void TPowersock::NewSocket(bool abortiveClose) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ >= 0 && abortiveClose) {
        linger l{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
}

// Messages above ReportLevel are dropped before status_ changes, so Status shows the last message
// that passed the level.
void TPowersock::StatusMessage(int level, const std::string& text) {
    if (level > ReportLevel) return;
    status_ = text;
    if (!OnStatus) return;
    try {
        OnStatus(text);
    } catch (...) {
        // A failing status handler must not end the operation it reports on.
    }
}

void TPowersock::TimerOn() {
    TimedOut = false;
    // TimedOut is cleared even when the timer is already running or disabled, so a caller only
    // sees a time-out from its own wait. A running timer is not restarted, so Resolve inside
    // Connect shares the period already started.
    if (timerRunning_ || TimeOut == 0) return;
    StatusMessage(kLevelTrace, "Timer On");
    timerRunning_ = true;
    timerStart_ = Clock::now();
}

void TPowersock::TimerOff() {
    if (timerRunning_) StatusMessage(kLevelTrace, "Timer Off");
    timerRunning_ = false;
}

void TPowersock::TimerRestart() {
    if (TimeOut == 0) return;
    timerRunning_ = true;
    timerStart_ = Clock::now();
}

// The timer is only polled from WaitPass and MaybePump, so it can fire only while some loop is
// waiting. For example, with TimeOut 1000 and a start 1000 ms ago, it fires.
void TPowersock::TimerCheck() {
    if (timerRunning_ && Clock::now() - timerStart_ >= std::chrono::milliseconds(TimeOut))
        TimerFired();
}

// The timer stops before Abort, so it fires once per period. TimedOut lets the waits tell a
// time-out from the owner's cancel, since both end in Halted.
void TPowersock::TimerFired() {
    timerRunning_ = false;
    TimedOut = true;
    StatusMessage(kLevelTrace, "Timer Triggered");
    Abort();
}

void TPowersock::Abort() {
    Cancel();
}

// Without a socket or events to watch, the pass just sleeps 2 ms, as during Resolve. Stamping
// lastPump_ keeps MaybePump from pumping again right afterwards.
void TPowersock::WaitPass(short events) {
    if (fd_ >= 0 && events != 0) {
        pollfd p{fd_, events, 0};
        ::poll(&p, 1, kPassMs);
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    lastPump_ = Clock::now();
    PumpEvents();
    TimerCheck();
}

void TPowersock::MaybePump() {
    const auto now = Clock::now();
    if (now - lastPump_ < kPumpEvery) return;
    lastPump_ = now;
    PumpEvents();
    TimerCheck();
}

void TPowersock::ErrorManager(int winsockError) {
    // 10035 and every number up to 10000, including 0, return quietly, so a close result of 0 can
    // be passed straight through. Any other number reaches OnError and then throws, so for those
    // this call never returns.
    if (winsockError == 10035 || winsockError <= 10000) return;
    const std::string text = SocketErrorStr(winsockError);
    if (OnError) OnError(static_cast<uint16_t>(winsockError), text);
    throw ESockError(text);
}

void TPowersock::RequestCloseSocket() {
    StatusMessage(kLevelInfo, "Request Close Socket");
    connected_ = false;
    // The close error is captured before OnDisconnect and NewSocket can disturb errno. It is
    // raised only at the end, so the fresh socket already exists when ErrorManager throws.
    const int closeError = (fd_ >= 0 && ::close(fd_) != 0) ? LastWinsockError() : 0;
    fd_ = -1;
    if (OnDisconnect) OnDisconnect();
    NewSocket(true);
    ErrorManager(closeError);
}

uint32_t TPowersock::Resolve(const std::string& host) {
    in_addr a{};
    // A dotted IPv4 string is converted directly, with no thread or timer, and the result is in
    // host order.
    if (::inet_pton(AF_INET, host.c_str(), &a) == 1) return ntohl(a.s_addr);

    // The shared pointer keeps Lookup alive for the detached thread even after this wait has given
    // up and returned.
    auto lookup = std::make_shared<Lookup>();
    std::thread([lookup, host] {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* res = nullptr;
        uint32_t found = 0;
        if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) == 0 && res != nullptr) {
            found = ntohl(reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr);
            ::freeaddrinfo(res);
        }
        std::lock_guard lock(lookup->mutex);
        lookup->address = found;
        lookup->done = true;
    }).detach();

    TimerOn();
    for (;;) {
        {
            std::lock_guard lock(lookup->mutex);
            if (lookup->done) break;
        }
        if (TimedOut || Halted()) break;
        WaitPass(0);
    }
    TimerOff();
    std::lock_guard lock(lookup->mutex);
    // A lookup still running here is abandoned, and its thread later writes into a Lookup that
    // nobody reads.
    if (!lookup->done) throw ESockError(TimedOut ? kHostLookupTimedOut : kHostLookupCanceled);
    if (lookup->address == 0) throw ESockError(kHostLookupFailed);
    return lookup->address;
}

void TPowersock::Connect() {
    StatusMessage(kLevelTrace, "Connecting");
    // Canceled is cleared so that a cancel left over from an earlier operation does not end this
    // connect.
    Canceled = false;
    if (connected_) throw ESockError(kAlreadyConnected);
    const uint32_t address = Resolve(Host);
    if (address == 0) throw ESockError(kNullRemoteAddress);
    if (fd_ < 0) NewSocket(true);
    if (fd_ < 0) ErrorManager(LastWinsockError());

    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(Port);
    sa.sin_addr.s_addr = htonl(address);
    bool failed = false;
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
        connected_ = true;
    } else if (errno != EINPROGRESS) {
        failed = true;
    } else {
        TimerOn();
        while (!connected_ && !failed && !TimedOut && !Halted()) {
            pollfd p{fd_, POLLOUT, 0};
            // Writability means the connect has finished one way or the other, and SO_ERROR tells
            // which, with 0 meaning connected.
            if (::poll(&p, 1, kPassMs) > 0) {
                int err = 0;
                socklen_t len = sizeof err;
                ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
                if (err == 0)
                    connected_ = true;
                else
                    failed = true;
                break;
            }
            lastPump_ = Clock::now();
            PumpEvents();
            TimerCheck();
        }
        TimerOff();
    }
    if (connected_) return;
    NewSocket(true);  // a failed connect leaves the socket unusable
    // A time-out is tested first, because firing the timer also set Canceled and so would
    // otherwise read as a cancel.
    if (TimedOut) throw ESockError(kConnectionTimedOut);
    if (Halted()) throw ESockError(kConnectionCanceled);
    throw ESockError(kConnectionFailed);
}

void TPowersock::Disconnect() {
    if (!connected_) return;
    RequestCloseSocket();
}

// Only the first reply line is returned, and any further lines stay queued for later ReadLn calls.
std::string TPowersock::Transaction(const std::string& command) {
    StatusMessage(kLevelTrace, "Transaction");
    Writeln(command);
    return ReadLn();
}

std::string TPowersock::ReadLn() {
    StatusMessage(kLevelTrace, "ReadLn");
    std::string line;
    const auto started = Clock::now();
    TimerOn();
    try {
        for (;;) {
            // A halt, including one caused by the timer, throws EAbortError and clears Canceled so
            // the next operation can run. TimedOut stays set for the caller.
            if (Halted()) {
                Canceled = false;
                throw EAbortError(kReadlnAborted);
            }
            // The peek never asks for more than would fill the line up to kSocketBufferSize, so
            // buffer_ cannot overflow, and a line without an LF stops at that size.
            const size_t room = kSocketBufferSize - line.size();
            const ssize_t n = ::recv(fd_, buffer_.data(), room, MSG_PEEK | MSG_DONTWAIT);
            if (n == 0) {
                // The peer closed the connection and nothing is left unread.
                if (connected_) RequestCloseSocket();
                break;
            }
            if (n > 0) {
                // Example: a peek of "220 Ready\r\nXY" finds the LF at index 10, so take is 11.
                // The second recv consumes "220 Ready\r\n" and leaves "XY" queued. Without an LF,
                // the whole peek is taken and the loop goes on.
                const char* lf = static_cast<const char*>(std::memchr(buffer_.data(), '\n', n));
                const size_t take = lf ? static_cast<size_t>(lf - buffer_.data()) + 1 : n;
                const ssize_t got = ::recv(fd_, buffer_.data(), take, MSG_DONTWAIT);
                if (got > 0) line.append(buffer_.data(), got);
                if (lf != nullptr || line.size() >= kSocketBufferSize) break;
                continue;
            }
            const int err = LastWinsockError();
            // 10057 ends the read with whatever has been collected, instead of raising an error.
            if (err == 10057) break;
            ErrorManager(err);
            // WaitLimit counts from the start of this call, not from the last byte received.
            if (WaitLimit.count() > 0 && Clock::now() - started >= WaitLimit)
                throw ESockError(kReplyTimedOut);
            WaitPass(POLLIN);
        }
    } catch (...) {
        TimerOff();
        throw;
    }
    TimerOff();
    return line;
}

// countPackets lets the file path count BytesSent and raise OnPacketSent, while Writeln leaves
// both untouched. MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
void TPowersock::SendAll(const char* data, size_t size, bool countPackets) {
    size_t off = 0;
    auto lastProgress = Clock::now();
    while (off < size) {
        if (Halted()) {
            Canceled = false;
            throw EAbortError(kSendAborted);
        }
        const ssize_t n = ::send(fd_, data + off, size - off, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            off += n;
            lastProgress = Clock::now();
            if (countPackets) {
                BytesSent += n;
                if (OnPacketSent) OnPacketSent();
            }
            // A socket that keeps accepting data never reaches WaitPass, so this still gives the
            // interface and the timer their turn.
            MaybePump();
            continue;
        }
        ErrorManager(LastWinsockError());
        // The limit is measured from the last byte that went out, so a slow but moving send is not
        // cut off.
        if (WaitLimit.count() > 0 && Clock::now() - lastProgress >= WaitLimit)
            throw ESockError(kSendTimedOut);
        WaitPass(POLLOUT);
    }
}

void TPowersock::Writeln(const std::string& text) {
    const std::string data = text + "\r\n";
    TimerOn();
    try {
        SendAll(data.data(), data.size(), false);
    } catch (...) {
        TimerOff();
        throw;
    }
    TimerOff();
}

bool TPowersock::DataAvailable() {
    char c;
    // False covers no data yet, a closed peer and any error alike, and the peeked byte stays
    // queued.
    return ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

void TPowersock::DiscardInput() {
    // Its result does not matter: whatever was waiting is gone.
    (void)::recv(fd_, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
}

}  // namespace fw
