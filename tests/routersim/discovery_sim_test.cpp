// The discovery component in-process on loopback: what it answers on which
// port, from where, what it records, the shared port 69, and the search
// itself against simulated routers.
#include "tools/routersim/discovery/discovery_sim.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "discovery/search.h"
#include "platform/temp_dir.h"

namespace fw::sim {
namespace {

using V = std::vector<uint8_t>;

// A client socket on loopback.
class Client {
  public:
    explicit Client(const char* address = "127.0.0.1") {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &a.sin_addr);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    ~Client() { ::close(fd_); }

    void Send(const V& bytes, uint16_t port, const char* to = "127.0.0.1") {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, to, &a.sin_addr);
        ASSERT_EQ(
            ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a),
            static_cast<ssize_t>(bytes.size()));
    }

    // The next datagram within `ms`, with its sender; nothing when none came.
    std::optional<V> Receive(int ms = 2000, std::string* from = nullptr) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, ms) != 1) return std::nullopt;
        V buf(2048);
        sockaddr_in a{};
        socklen_t len = sizeof a;
        const ssize_t n =
            ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&a), &len);
        if (n < 0) return std::nullopt;
        buf.resize(static_cast<size_t>(n));
        if (from) *from = EndpointText(a);
        return buf;
    }

  private:
    int fd_;
};

const V kDiscovery = {'Q', 'D', 0, 0};
const V kDefault = {'Q', 'Q', 0};
const V kCrash = {0, 1, 'V', 'N', 0, 'o', 'c', 't', 'e', 't', 0};

V BootRequest() {
    V r(548, 0);
    r[0] = 0xC0, r[1] = 0x01, r[2] = 0x01;
    return r;
}

RouterConfig Router(const std::string& mode, const char* address = "127.0.0.1") {
    RouterConfig r;
    r.address = address;
    r.module = "ZEPH0001";
    r.description = "Office router";
    r.mode = mode;
    return r;
}

DiscoverySimOptions AnyPorts() {
    DiscoverySimOptions o;
    o.port = o.bootPort = o.crashPort = 0;
    return o;
}

TEST(DiscoverySim, NormalRouterAnswersOnItsPorts) {
    DiscoverySimOptions o = AnyPorts();
    o.faults.answers = {Request::Discovery, Request::DefaultAddress, Request::BootRequest};
    DiscoverySim sim(Router("normal"), o);
    std::string error;
    ASSERT_TRUE(sim.start(&error)) << error;
    ASSERT_NE(sim.port(), 0);
    ASSERT_NE(sim.bootPort(), 0);
    EXPECT_EQ(sim.crashPort(), 0);  // no boot loader listening

    Client c;
    std::string from;
    c.Send(kDiscovery, sim.port());
    auto r = c.Receive(2000, &from);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size(), 68u);
    EXPECT_EQ(ReadFixedText(*r, 12, 32), "Office router");
    EXPECT_EQ(ReadFixedText(*r, 44, 24), "ZEPH0001");
    EXPECT_EQ(from, "127.0.0.1:" + std::to_string(sim.port()));

    // Requests that are not exactly ours get no reply: the next reply that
    // arrives is the one to the good request sent after them.
    c.Send({'Q', 'D', 0}, sim.port());
    c.Send(kDiscovery, sim.bootPort());
    c.Send(kDefault, sim.port());
    r = c.Receive();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size(), 64u);

    c.Send(BootRequest(), sim.bootPort());
    r = c.Receive(2000, &from);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size(), 548u);
    EXPECT_EQ((*r)[0], 0xC1);
    EXPECT_EQ(ReadFixedText(*r, 108, 32), "ZEPH0001");
    EXPECT_EQ(from, "127.0.0.1:" + std::to_string(sim.bootPort()));

    std::vector<std::string> kinds;
    for (const DiscoveryRecord& rec : sim.records())
        kinds.push_back(rec.kind + (rec.answered ? "+" : "-"));
    // Each port is served by a thread of its own: their records interleave.
    std::sort(kinds.begin(), kinds.end());
    EXPECT_EQ(kinds,
              (std::vector<std::string>{"boot+", "default+", "discovery+", "other-", "other-"}));
    sim.stop();
}

TEST(DiscoverySim, RecoveryRouterAnswersCrashOnly) {
    std::string error;
    auto dir = TempDir::Create("/tmp", &error);
    ASSERT_TRUE(dir) << error;
    RouterConfig router = Router("recovery");
    router.recordDir = dir->path();
    DiscoverySim sim(router, AnyPorts());
    ASSERT_TRUE(sim.start(&error)) << error;
    EXPECT_EQ(sim.port(), 0);  // the boot loader has no discovery responder

    Client c;
    c.Send(BootRequest(), sim.bootPort());  // a boot loader does not answer it
    c.Send(kCrash, sim.crashPort());
    std::string from;
    const auto r = c.Receive(2000, &from);
    ASSERT_TRUE(r);
    EXPECT_EQ(ReadFixedText(*r, 4, r->size()), "$QuokkaZEPH0001");
    EXPECT_EQ(from, "127.0.0.1:" + std::to_string(sim.crashPort()));
    // The silent boot port has its own thread: give it time to note the request.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (sim.records().size() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::string bootTo = " to 127.0.0.1:" + std::to_string(sim.bootPort()) + " ";
    const std::string crashTo = " to 127.0.0.1:" + std::to_string(sim.crashPort()) + " ";
    sim.stop();

    std::ifstream log(dir->path() + "/discovery.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("boot from 127.0.0.1:", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(bootTo + "548 bytes ignored"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1].rfind("crash from 127.0.0.1:", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find(crashTo + "11 bytes answered"), std::string::npos) << lines[1];
}

TEST(DiscoverySim, DelayedReplyComesLate) {
    DiscoverySimOptions o = AnyPorts();
    o.delayMs = 400;
    DiscoverySim sim(Router("normal"), o);
    std::string error;
    ASSERT_TRUE(sim.start(&error)) << error;
    Client c;
    c.Send(kDiscovery, sim.port());
    EXPECT_FALSE(c.Receive(150));
    EXPECT_TRUE(c.Receive(3000));
    // Stopping with a reply still queued drops it cleanly.
    c.Send(kDiscovery, sim.port());
    sim.stop();
}

// A loader that drops the first crash request of each asker answers the
// next one; another asker is a first contact of its own.
TEST(DiscoverySim, FirstCrashRequestOfEachAskerGoesUnanswered) {
    DiscoverySimOptions o = AnyPorts();
    o.firstUnanswered = {Request::Crash};
    DiscoverySim sim(Router("recovery"), o);
    std::string error;
    ASSERT_TRUE(sim.start(&error)) << error;
    Client c;
    c.Send(kCrash, sim.crashPort());
    EXPECT_FALSE(c.Receive(300));
    c.Send(kCrash, sim.crashPort());
    EXPECT_TRUE(c.Receive());
    Client other("127.0.0.2");
    other.Send(kCrash, sim.crashPort());
    EXPECT_FALSE(other.Receive(300));
    sim.stop();
}

// Jitter spreads the replies over their bound, on top of the delay.
TEST(DiscoverySim, JitteredRepliesComeAtDifferentDelays) {
    DiscoverySimOptions o = AnyPorts();
    o.delayMs = 100;
    o.jitterMs = 200;
    DiscoverySim sim(Router("recovery"), o);
    std::string error;
    ASSERT_TRUE(sim.start(&error)) << error;
    Client c;
    std::vector<long long> delays;
    for (int i = 0; i < 8; ++i) {
        const auto sent = std::chrono::steady_clock::now();
        c.Send(kCrash, sim.crashPort());
        ASSERT_TRUE(c.Receive(3000));
        delays.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - sent)
                             .count());
    }
    sim.stop();
    const auto [least, most] = std::minmax_element(delays.begin(), delays.end());
    EXPECT_GE(*least, 100);
    // Eight draws from 0 to 200 ms all within 20 ms of each other: less
    // than one chance in a million.
    EXPECT_GT(*most - *least, 20);
}

TEST(DiscoverySim, PortSixtyNineIsSharedWithAnotherServer) {
    DiscoverySim sim(Router("recovery"), AnyPorts());
    std::string error;
    ASSERT_TRUE(sim.start(&error)) << error;

    // What a TFTP server does: hook into the same port and take what the
    // crash responder leaves.
    auto port = SharedUdpPort::Acquire("127.0.0.1", sim.crashPort(), &error);
    ASSERT_TRUE(port) << error;
    EXPECT_EQ(port->port(), sim.crashPort());
    std::atomic<int> taken{0};
    const int id = port->AddHandler([&](const UdpDatagram& d, SharedUdpPort& p) {
        if (d.bytes.size() < 2 || d.bytes[1] != 2) return false;  // write requests only
        ++taken;
        const V ack = {0, 4, 0, 0};
        p.Send(ack, d.from, d.to);
        return true;
    });

    Client c;
    c.Send({0, 2, 'f', 'w', 0, 'o', 'c', 't', 'e', 't', 0}, sim.crashPort());
    auto r = c.Receive();
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, V({0, 4, 0, 0}));
    c.Send(kCrash, sim.crashPort());
    r = c.Receive();
    ASSERT_TRUE(r);
    EXPECT_EQ(std::string(r->begin() + 4, r->begin() + 11), "$Quokka");
    EXPECT_EQ(taken, 1);

    // The port lives on while anybody still holds it.
    sim.stop();
    c.Send({0, 2, 'x', 0, 'o', 'c', 't', 'e', 't', 0}, port->port());
    EXPECT_TRUE(c.Receive());
    const uint16_t number = port->port();
    port->RemoveHandler(id);
    port.reset();
    // Once everybody has let go the port can be bound afresh.
    DiscoverySimOptions again = AnyPorts();
    again.crashPort = number;
    DiscoverySim second(Router("recovery"), again);
    EXPECT_TRUE(second.start(&error)) << error;
}

TEST(DiscoverySim, TakenPortIsReported) {
    DiscoverySim first(Router("normal"), AnyPorts());
    std::string error;
    ASSERT_TRUE(first.start(&error)) << error;
    // A plain socket (not ours to share) holds the boot port.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.3", &a.sin_addr);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    DiscoverySimOptions o = AnyPorts();
    o.bootPort = ntohs(a.sin_port);
    DiscoverySim second(Router("normal", "127.0.0.3"), o);
    EXPECT_FALSE(second.start(&error));
    EXPECT_NE(error.find("port " + std::to_string(o.bootPort)), std::string::npos) << error;
    ::close(fd);
}

// --- the search against simulated routers -----------------------------------

class AllAnswer : public IcmpEcho {
  public:
    bool Echo(const std::string&, const std::function<void()>&) override { return true; }
};

TEST(DiscoverySim, SearchFindsSimulatedRouters) {
    // A normal router on 127.0.0.1 and a boot loader on 127.0.0.2 whose
    // boot reply carries only the 0xC1 mark, on the same port numbers. Both
    // are made to answer the boot request as well, so each probe finds them.
    DiscoverySimOptions n = AnyPorts();
    n.faults.answers = {Request::Discovery, Request::DefaultAddress, Request::BootRequest};
    DiscoverySim normal(Router("normal"), n);
    std::string error;
    ASSERT_TRUE(normal.start(&error)) << error;
    DiscoverySimOptions o = AnyPorts();
    o.faults.answers = {Request::BootRequest, Request::Crash};
    o.port = normal.port();
    o.bootPort = normal.bootPort();
    o.faults.bootMarker = "c1";
    RouterConfig loaderConfig = Router("recovery", "127.0.0.2");
    loaderConfig.module = "ZEPH0002";
    DiscoverySim loader(loaderConfig, o);
    ASSERT_TRUE(loader.start(&error)) << error;

    DeviceTable table;
    SearchSettings settings;
    settings.ProbeIP = {"", "", "", ""};
    AllAnswer echo;
    ProbePorts ports;
    ports.discovery = normal.port();
    ports.bootServer = normal.bootPort();
    ports.bootClient = 0;
    ports.crash = loader.crashPort();
    DeviceSearch search(table, settings, echo, ports);
    search.setWindowMs(100);

    // A typed address is probed until one probe finds it, so each probe kind
    // gets a search of its own.
    struct Case {
        uint8_t options;
        const char* target;
        int32_t status;
        std::string module, description;
    } cases[] = {
        {0x9F, "127.0.0.1", 1, "ZEPH0001", "Office router"},
        {kProbeBootRequest, "127.0.0.1", 1, "ZEPH0001", "Office router"},
        {kProbeBootRequest, "127.0.0.2", 1, "ZEPH0002", "Recovery loader"},
        {kProbeCrash, "127.0.0.2", 0, "$QuokkaZEPH0002", "unknown"},
        {0x9F, "127.0.0.2", 1, "ZEPH0002", "Recovery loader"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.options) + " " + c.target);
        settings.SearchOptions = c.options;
        table.ClearDevices();
        search.Search(c.target);
        ASSERT_EQ(table.DeviceCount, 1);
        EXPECT_EQ(table.row(0).Status, c.status);
        EXPECT_EQ(table.row(0).Address, c.target);
        EXPECT_EQ(table.row(0).Module, c.module);
        EXPECT_EQ(table.row(0).Description, c.description);
    }
}

// The search finds a loader that answers only a repeated crash probe, or
// answers late; each is listed once, in recovery mode.
TEST(DiscoverySim, SearchFindsALoaderThatAnswersLateOrOnlyARepeat) {
    struct Case {
        const char* what;
        bool firstUnanswered;
        int delayMs;
    } cases[] = {{"first request dropped", true, 0}, {"answer after its window", false, 150}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DiscoverySimOptions o = AnyPorts();
        if (c.firstUnanswered) o.firstUnanswered = {Request::Crash};
        o.delayMs = c.delayMs;
        DiscoverySim loader(Router("recovery"), o);
        std::string error;
        ASSERT_TRUE(loader.start(&error)) << error;
        DeviceTable table;
        SearchSettings settings;
        settings.SearchOptions = kProbeCrash;
        AllAnswer echo;
        ProbePorts ports;
        ports.bootClient = 0;
        ports.crash = loader.crashPort();
        DeviceSearch search(table, settings, echo, ports);
        search.setWindowMs(100);
        search.Search("127.0.0.1");
        ASSERT_EQ(table.DeviceCount, 1);
        EXPECT_EQ(table.row(0).Status, kStatusCrash);
        loader.stop();
    }
}

// One overlong reply does not hide the routers that answer after it.
TEST(DiscoverySim, OverlongReplyIsDroppedAndReadingGoesOn) {
    DiscoverySimOptions o = AnyPorts();
    o.faults.overlongFirst = {Request::Discovery};
    DiscoverySim router(Router("normal"), o);
    std::string error;
    ASSERT_TRUE(router.start(&error)) << error;
    DeviceTable table;
    SearchSettings settings;
    settings.SearchOptions = kProbeDiscovery;
    AllAnswer echo;
    ProbePorts ports;
    ports.discovery = router.port();
    ports.bootClient = 0;
    DeviceSearch search(table, settings, echo, ports);
    search.setWindowMs(200);
    search.Search("127.0.0.1");
    ASSERT_EQ(table.DeviceCount, 1);
    EXPECT_EQ(table.row(0).Module, "ZEPH0001");
}

}  // namespace
}  // namespace fw::sim
