#include "engine/return_look.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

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

bool Cancelled(int cancelFd) {
    if (cancelFd < 0) return false;
    pollfd p{cancelFd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

// Waits until `fd` is readable, the cancel source fires, or `ms` pass.
bool WaitForReply(int fd, int cancelFd, int ms) {
    pollfd p[2] = {{fd, POLLIN, 0}, {cancelFd, POLLIN, 0}};
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                              end - std::chrono::steady_clock::now())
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
    return result >= 0 || (result != -11 && result != -12);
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
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                              end - std::chrono::steady_clock::now())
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
    ReturnLook look;
    look.searchAnswered = AimedProbe(t.address, t.discoveryPort, kLookReplyMs, t.cancelFd,
                                     &look.module, &look.description);
    if (Cancelled(t.cancelFd)) return look;
    look.echoAnswered = echo.Echo(t.address);
    if (!t.web || !look.searchAnswered || !look.echoAnswered || Cancelled(t.cancelFd)) return look;
    NetLimits limits = LoginLimits();
    limits.total = std::chrono::milliseconds(kLookLoginTotalMs);
    limits.connect = limits.wait = limits.silence = limits.total;
    limits.cancelFd = t.cancelFd;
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
