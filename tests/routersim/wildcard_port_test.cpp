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

#include "tests/support/private_network.h"
#include "tools/routersim/discovery/discovery_sim.h"

namespace fw::sim {
namespace {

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
    test::InPrivateNetwork([]() -> std::string {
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
    test::InPrivateNetwork([]() -> std::string {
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
