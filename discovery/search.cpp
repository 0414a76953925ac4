#include "discovery/search.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "discovery/interface_hint.h"
#include "discovery/port_lock.h"
#include "platform/chosen_interface.h"
#include "platform/network_interfaces.h"
#include "platform/self_exe.h"

namespace fw {

namespace {
// Another run's broadcast window is a fraction of this; a hold that never
// goes (a stuck run) costs no more.
constexpr int kPortLockBoundMs = 3000;
// Requests of an aimed boot-loader probe, each with its own window.
constexpr int kLoaderAsks = 3;
}  // namespace

DeviceSearch::DeviceSearch(DeviceTable& table, const SearchSettings& settings, IcmpEcho& echo,
                           ProbePorts ports)
    : table_(table), settings_(settings), echo_(echo), ports_(ports) {}

void DeviceSearch::Search(const std::string& target) {
    const uint8_t o = settings_.SearchOptions;
    if (o & kProbeDiscovery) probe(target, ProbeKind::Discovery);
    if (o & kProbeBootRequest) probe(target, ProbeKind::BootRequest);
    if (o & kProbeCrash) probe(target, ProbeKind::Crash);
    if ((o & kProbeDefaultA) && (o & kProbeDefaultB))
        for (const std::string& address : settings_.ProbeIP)
            if (!address.empty()) probe(address, ProbeKind::DefaultAddress);
    pingOnly(target);
    if (table_.DeviceCount == 0) explainInterfaces(target);
}

void DeviceSearch::explainInterfaces(const std::string& target) {
    if (!log_) return;
    in_addr parsed{};
    if (inet_pton(AF_INET, target.c_str(), &parsed) != 1) return;
    // Said again only when it changes: searches that repeat (a wait for a
    // rebooting router) do not fill the log with it.
    std::vector<std::string> hint = NoRouterHint(InterfaceTowards(target), ListNetworkInterfaces());
    if (hint == lastHint_) return;
    for (const std::string& line : hint) log_->append(line);
    lastHint_ = std::move(hint);
}

void DeviceSearch::reportOnce(const std::string& what) {
    if (reported_) return;
    reported_ = true;
    if (log_) log_->append(what);
}

void DeviceSearch::explainBootPort(uint16_t port) {
    if (bootPortExplained_ || !log_) return;
    bootPortExplained_ = true;
    log_->append(
        "Boot-request search skipped: only root or a program with the "
        "CAP_NET_BIND_SERVICE capability may use port " +
        std::to_string(port) +
        "; routers that answer only this probe (a boot loader waiting for "
        "recovery) are not listed. To allow it: sudo setcap "
        "cap_net_bind_service=ep " +
        OwnExecutablePath() + " , or run as root");
}

void DeviceSearch::wait() {
    // The whole window, whatever the waiter does with it: replies queue up
    // in the socket meanwhile and are read after it.
    sleepOrWait(windowMs_);
}

void DeviceSearch::sleepOrWait(int ms) {
    if (waiter_)
        waiter_(ms);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int DeviceSearch::openSocket(bool broadcast, ProbeKind kind) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        reportOnce(std::string("Search socket error : ") + std::strerror(errno));
        return -1;
    }
    if (!BindToChosenInterface(fd)) {
        reportOnce("Search socket cannot use network interface " + ChosenInterface() + " : " +
                   std::strerror(errno));
        close(fd);
        return -1;
    }
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (broadcast) setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    // Once a boot request has gone out from the boot client port, every later
    // probe keeps that port.
    uint16_t port = kind == ProbeKind::BootRequest ? ports_.bootClient : localPort_;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        const int err = errno;
        reportOnce("Search socket cannot use local port " + std::to_string(port) + " : " +
                   std::strerror(err));
        if (kind == ProbeKind::BootRequest && err == EACCES) explainBootPort(port);
        close(fd);
        return -1;
    }
    if (kind == ProbeKind::BootRequest) localPort_ = ports_.bootClient;
    return fd;
}

void DeviceSearch::probe(const std::string& target, ProbeKind kind) {
    const bool broadcast = target == kBroadcastAddress;
    if (!broadcast && table_.IsKnownAddress(target)) return;

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(ProbePort(kind, ports_));
    if (inet_pton(AF_INET, target.c_str(), &to.sin_addr) != 1) {
        wait();  // an address that does not parse gets no answer
        return;
    }
    // From the boot client port, answers may reach another run's socket.
    std::optional<PortLock> portLock;
    if (kind == ProbeKind::BootRequest || localPort_ != 0)
        portLock.emplace(
            ports_.bootClient, broadcast ? PortLock::Mode::Exclusive : PortLock::Mode::Shared,
            [this](int ms) { sleepOrWait(ms); }, kPortLockBoundMs,
            [this](const std::string& line) {
                if (log_) log_->append(line);
            });
    int fd = openSocket(broadcast, kind);
    if (fd < 0) return;
    // Answers from the asked address only (from any of its ports). Port 68
    // may be shared with another run on this machine: the system gives each
    // answer to the socket that asked that address.
    if (!broadcast) {
        sockaddr_in asked = to;
        asked.sin_port = 0;
        // It fails only where no route leads to the address, and then the
        // probe cannot be sent either.
        (void)connect(fd, reinterpret_cast<sockaddr*>(&asked), sizeof asked);
    }
    const std::vector<uint8_t> request = ProbeRequest(kind, settings_.ROMID);
    auto send = [&] {
        if (sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to),
                   sizeof to) < 0)
            reportOnce("Search probe to " + target + " not sent : " + std::strerror(errno));
    };
    // A boot loader may answer its first request late (it looks up the
    // asker's hardware address first, or polls its network between other
    // work) or not at all: an aimed boot-loader probe that heard nothing asks
    // again on the same socket, which keeps listening, so a late answer to
    // an earlier request is read as well. Closed after one window, the socket
    // left such an answer to the system, which refused it, and the router was
    // taken for one that answers only the echo.
    const int asks = kind == ProbeKind::Crash && !broadcast ? kLoaderAsks : 1;
    for (int ask = 0; ask < asks; ++ask) {
        send();
        wait();
        const Heard heard = readReplies(fd, kind, ask > 0);
        // An answer ends the asking, and so does a refused port: no loader
        // listens behind it.
        if (heard != Heard::Nothing) break;
    }
    if (table_.DeviceCount > 0 && fill_) fill_();
    close(fd);
}

DeviceSearch::Heard DeviceSearch::readReplies(int fd, ProbeKind kind, bool askedAgain) {
    Heard heard = Heard::Nothing;
    std::vector<uint8_t> buf(ReplySize(kind));
    for (;;) {
        sockaddr_in from{};
        iovec iov{buf.data(), buf.size()};
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        ssize_t n = recvmsg(fd, &msg, 0);
        // An empty queue or an error ends the reading; a reply longer than
        // the probe's buffer is dropped and the next one read.
        if (n < 0) {
            if (errno == ECONNREFUSED && heard == Heard::Nothing) heard = Heard::Refused;
            break;
        }
        if (msg.msg_flags & MSG_TRUNC) continue;
        if (advance_) advance_(2);
        auto reply = ParseReply(kind, Bytes(buf.data(), static_cast<size_t>(n)));
        if (!reply) continue;
        heard = Heard::Answer;
        if (table_.full()) continue;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        // After a repeated request the loader may answer each one: it is
        // one router, listed once.
        if (askedAgain && table_.IsKnownAddress(text)) continue;
        // An echo this user may not send says nothing of the router.
        const bool pinged = echo_.Echo(text, between_) || !echo_.EchoAllowed();
        table_.AddReply(kind, text, pinged, *reply);
    }
    return heard;
}

void DeviceSearch::pingOnly(const std::string& target) {
    const bool broadcast = target == kBroadcastAddress;
    if (!broadcast && table_.IsKnownAddress(target)) return;
    wait();
    if (table_.DeviceCount > 0) {
        if (fill_) fill_();
        return;
    }
    if (!broadcast && echo_.Echo(target, between_) && table_.AddPingOnly(target) && fill_) fill_();
}

}  // namespace fw
