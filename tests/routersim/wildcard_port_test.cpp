// Routers that listen on the wildcard address (as in the lab): replies leave
// from the address each request was sent to, and a component asking for a
// specific address shares the wildcard port. Run in a private network
// namespace, so nothing here listens on the host's network.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "tools/routersim/discovery/discovery_sim.h"

namespace fw::sim {
namespace {

bool WriteFile(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

// Moves this (forked) process into a network namespace of its own with
// loopback up; "" on success, else why not.
std::string EnterPrivateNetwork() {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (uid != 0 || ::unshare(CLONE_NEWNET) != 0) {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
            return std::string("cannot make a private network namespace: ") + std::strerror(errno);
        WriteFile("/proc/self/setgroups", "deny");
        if (!WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
            !WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
            return "cannot map our user into the new namespace";
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    ifr.ifr_flags = IFF_UP;
    const bool up = fd >= 0 && ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    if (fd >= 0) ::close(fd);
    return up ? "" : "cannot bring loopback up in the private namespace";
}

// Runs `body` in a forked child inside a private network namespace; the body
// returns "" when all is well, else what went wrong.
void InPrivateNetwork(const std::function<std::string()>& body) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(fds[0]);
        std::string why = EnterPrivateNetwork();
        const int code = why.empty() ? 0 : 77;
        if (why.empty()) why = body();
        if (::write(fds[1], why.data(), why.size()) < 0) {
        }
        ::_exit(code);
    }
    ::close(fds[1]);
    std::string out;
    char buf[512];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << out;
    EXPECT_EQ(out, "");
}

// Sends `request` to address:port and returns "sender size" of the reply,
// or "none".
std::string Ask(const std::vector<uint8_t>& request, const char* address, uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &to.sin_addr);
    ::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    pollfd p{fd, POLLIN, 0};
    std::string result = "none";
    if (::poll(&p, 1, 2000) == 1) {
        uint8_t buf[1024];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n =
            ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n >= 0) result = EndpointText(from) + " " + std::to_string(n);
    }
    ::close(fd);
    return result;
}

TEST(WildcardPort, RepliesLeaveFromTheAddressAsked) {
    InPrivateNetwork([]() -> std::string {
        RouterConfig router;
        router.address = "127.0.0.1";
        router.mode = "normal";
        DiscoverySimOptions o;
        o.port = o.bootPort = 0;
        o.any = true;
        DiscoverySim sim(router, o);
        std::string error;
        if (!sim.start(&error)) return error;
        const std::string p = std::to_string(sim.port());
        // Every 127/8 address is ours: the one asked answers.
        std::string got = Ask({'Q', 'Q', 0}, "127.0.0.7", sim.port());
        if (got != "127.0.0.7:" + p + " 64") return "default request answered as " + got;
        got = Ask({'Q', 'D', 0, 0}, "127.0.0.1", sim.port());
        if (got != "127.0.0.1:" + p + " 68") return "discovery answered as " + got;
        return "";
    });
}

TEST(WildcardPort, SpecificAddressSharesTheWildcardPort) {
    InPrivateNetwork([]() -> std::string {
        std::string error;
        auto wildcard = SharedUdpPort::Acquire("0.0.0.0", 0, &error);
        if (!wildcard) return error;
        auto specific = SharedUdpPort::Acquire("127.0.0.1", wildcard->port(), &error);
        if (specific != wildcard) return "a second socket: " + error;
        const int id = specific->AddHandler([](const UdpDatagram& d, SharedUdpPort& p) {
            const std::vector<uint8_t> ack = {0, 4, 0, 0};
            p.Send(ack, d.from, d.to);
            return true;
        });
        const std::string got = Ask({0, 2, 'x', 0}, "127.0.0.9", wildcard->port());
        specific->RemoveHandler(id);
        if (got != "127.0.0.9:" + std::to_string(wildcard->port()) + " 4")
            return "answered as " + got;
        // The other way round cannot share a socket, and says so.
        auto first = SharedUdpPort::Acquire("127.0.0.1", 0, &error);
        if (SharedUdpPort::Acquire("0.0.0.0", first->port(), &error))
            return "wildcard bound beside a specific address";
        return error.find("in use") != std::string::npos ? "" : "error: " + error;
    });
}

}  // namespace
}  // namespace fw::sim
