#include "engine/return_look.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>

#include <chrono>
#include <memory>
#include <vector>

#include "discovery/probes.h"
#include "engine/login_probe.h"
#include "platform/unique_fd.h"

namespace fw {

namespace {

// The login probe writes every step; a look every few seconds would bury
// the log, so its lines go nowhere.
class QuietLog : public LogPane {
  public:
    void append(const std::string&) override {}
};

bool Readable(int fd) {
    if (fd < 0) return false;
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

// One descriptor that becomes readable when the caller cancels or when the
// look's time is up: an epoll set of the cancel source and a timer. Every
// wait of the look (the login probe's too) watches it, so a router whose web
// server accepts and then says nothing cannot stretch a look.
class LookBound {
  public:
    LookBound(int cancelFd, int ms) : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
        timer_ = UniqueFd(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
        itimerspec at{};
        at.it_value.tv_sec = ms / 1000;
        at.it_value.tv_nsec = static_cast<long>(ms % 1000) * 1000000;
        epoll_event in{};
        in.events = EPOLLIN;
        const bool armed =
            epoll_.valid() && timer_.valid() &&
            ::timerfd_settime(timer_.get(), 0, &at, nullptr) == 0 &&
            ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, timer_.get(), &in) == 0 &&
            (cancelFd < 0 || ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, cancelFd, &in) == 0);
        fd_ = armed ? epoll_.get() : cancelFd;  // without the set, the cancel alone
    }
    int fd() const { return fd_; }

  private:
    UniqueFd epoll_;
    UniqueFd timer_;
    int fd_ = -1;
};

// Waits until `fd` is readable, the cancel source fires, or `ms` pass.
bool WaitForReply(int fd, int cancelFd, int ms) {
    pollfd p[2] = {{fd, POLLIN, 0}, {cancelFd, POLLIN, 0}};
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                .count();
        if (left <= 0) return false;
        const int ready = ::poll(p, cancelFd >= 0 ? 2 : 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || (p[1].revents & POLLIN)) return false;
        if (p[0].revents & POLLIN) return true;
        if (p[0].revents) return false;  // an error on the socket
    }
}

// Whether the login probe's result means the web server answered at all:
// a port, a refused password or a page of the wrong kind. Not sent and no
// usable reply mean it did not.
bool WebAnswered(int32_t result) {
    return result != -11 && result != -12;
}

}  // namespace

bool AimedProbe(const std::string& address, uint16_t port, int waitMs, int cancelFd,
                std::string* module, std::string* description) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1) return false;
    const UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return false;
    // Replies from that address only, from any of its ports.
    sockaddr_in asked = to;
    asked.sin_port = 0;
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&asked), sizeof asked) != 0) return false;
    const std::vector<uint8_t> request = ProbeRequest(ProbeKind::Discovery, "");
    if (::sendto(fd.get(), request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to),
                 sizeof to) < 0)
        return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    std::vector<uint8_t> buf(ReplySize(ProbeKind::Discovery));
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                .count();
        if (left <= 0 || !WaitForReply(fd.get(), cancelFd, static_cast<int>(left))) return false;
        const ssize_t n = ::recv(fd.get(), buf.data(), buf.size(), MSG_TRUNC);
        // A reply too long for the probe, or one it does not take, is not
        // the router's answer; another may follow.
        if (n < 0 || static_cast<size_t>(n) > buf.size()) continue;
        if (auto reply = ParseReply(ProbeKind::Discovery, Bytes(buf.data(), size_t(n)))) {
            *module = reply->Module;
            *description = reply->Description;
            return true;
        }
    }
}

ReturnLook LookAtRouter(const ReturnLookTarget& t, IcmpEcho& echo) {
    const LookBound bound(t.cancelFd, kLookTotalMs);
    const int stop = bound.fd();
    ReturnLook look;
    look.searchAnswered =
        AimedProbe(t.address, t.discoveryPort, kLookReplyMs, stop, &look.module, &look.description);
    if (Readable(stop)) return look;
    look.echoAnswered = echo.Echo(t.address);
    look.echoNotSent = !look.echoAnswered && !echo.EchoAllowed();
    if (!t.web || !look.searchAnswered || !(look.echoAnswered || look.echoNotSent) ||
        Readable(stop))
        return look;
    NetLimits limits = LoginLimits();
    limits.total = limits.connect = limits.wait = limits.silence =
        std::chrono::milliseconds(kLookTotalMs);
    limits.cancelFd = stop;
    QuietLog quiet;
    uint16_t method = 0;
    look.loginAnswered =
        WebAnswered(ProbeLogin(t.password, t.address, method, quiet, t.webPort, limits));
    return look;
}

void LookJobs::start(const ReturnLookTarget& target, Done done) {
    ReturnLookTarget t = target;
    t.cancelFd = slot_.cancelSource();
    // The worker writes the look here; join() orders that before `done` reads it.
    auto seen = std::make_shared<ReturnLook>();
    slot_.start(
        [t, seen] {
            Pinger echo(kLookEchoMs);
            *seen = LookAtRouter(t, echo);
            return HttpWorker::Outcome{};
        },
        [seen, done = std::move(done)](const HttpWorker::Outcome&) { done(*seen); });
}

}  // namespace fw
