// Probe bytes, reply parsing, the device table's classification and the
// list texts, then the search itself against responders on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "discovery/device_list.h"
#include "discovery/device_table.h"
#include "discovery/interface_hint.h"
#include "discovery/port_lock.h"
#include "discovery/probes.h"
#include "discovery/search.h"
#include "platform/recording_seams.h"
#include "platform/self_exe.h"

namespace fw {
namespace {

std::vector<uint8_t> B(std::initializer_list<int> v) {
    return {v.begin(), v.end()};
}

TEST(Probes, RequestBytes) {
    EXPECT_EQ(ProbeRequest(ProbeKind::Discovery, "x"), B({'Q', 'D', 0, 0}));
    EXPECT_EQ(ProbeRequest(ProbeKind::DefaultAddress, "x"), B({'Q', 'Q', 0}));
    EXPECT_EQ(ProbeRequest(ProbeKind::Crash, "x"),
              B({0, 1, 'V', 'N', 0, 'o', 'c', 't', 'e', 't', 0}));
    auto boot = ProbeRequest(ProbeKind::BootRequest, "ABCDEFGHIJKLMNOPQRS");
    ASSERT_EQ(boot.size(), 548u);
    EXPECT_EQ(boot[0], 0xC0);
    EXPECT_EQ(boot[1], 0x01);
    EXPECT_EQ(boot[2], 0x01);
    EXPECT_EQ(std::string(boot.begin() + 108, boot.begin() + 123), "ABCDEFGHIJKLMNO");
    EXPECT_EQ(boot[123], 0);
    size_t nonzero = 0;
    for (size_t i = 0; i < boot.size(); ++i)
        if (boot[i] && !(i < 3 || (i >= 108 && i < 123))) ++nonzero;
    EXPECT_EQ(nonzero, 0u);
    ProbePorts p;
    EXPECT_EQ(ProbePort(ProbeKind::Discovery, p), 9);
    EXPECT_EQ(ProbePort(ProbeKind::BootRequest, p), 67);
    EXPECT_EQ(ProbePort(ProbeKind::Crash, p), 69);
    EXPECT_EQ(ProbePort(ProbeKind::DefaultAddress, p), 9);
}

std::vector<uint8_t> WithText(size_t size,
                              const std::vector<std::pair<size_t, std::string>>& texts) {
    std::vector<uint8_t> r(size, 0);
    for (const auto& [off, t] : texts)
        for (size_t i = 0; i < t.size() && off + i < size; ++i) r[off + i] = uint8_t(t[i]);
    return r;
}

TEST(Probes, ReplyParsing) {
    auto disc = WithText(68, {{12, "Home router"}, {44, "ZEPH0001"}});
    auto r = ParseReply(ProbeKind::Discovery, disc);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Module, "ZEPH0001");
    EXPECT_EQ(r->Description, "Home router");

    // A text that runs to the end of what arrived is cut there.
    auto cut = WithText(50, {{12, std::string(32, 'd')}, {44, "ZEPHYR"}});
    r = ParseReply(ProbeKind::Discovery, cut);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Module, "ZEPHYR");
    EXPECT_EQ(r->Description, std::string(32, 'd') + "ZEPHYR");
    // Offsets beyond a short reply give empty texts.
    r = ParseReply(ProbeKind::Discovery, B({1, 2, 3}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Module, "");

    auto boot = WithText(548, {{108, "BOOTMOD"}, {140, "Loader"}});
    EXPECT_FALSE(ParseReply(ProbeKind::BootRequest, boot)) << "neither 0xC1 nor byte 3 = 0x10";
    boot[3] = 0x10;
    EXPECT_TRUE(ParseReply(ProbeKind::BootRequest, boot));
    boot[3] = 0x11;
    boot[0] = 0xC1;
    r = ParseReply(ProbeKind::BootRequest, boot);
    ASSERT_TRUE(r) << "0xC1 is accepted whatever byte 3 holds";
    EXPECT_EQ(r->Module, "BOOTMOD");
    EXPECT_EQ(r->Description, "Loader");

    auto crash = WithText(30, {{4, "$Quokka ZEPH"}});
    r = ParseReply(ProbeKind::Crash, crash);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Module, "$Quokka ZEPH");
    EXPECT_EQ(r->Description, "unknown");
    crash[10] = 'x';
    EXPECT_FALSE(ParseReply(ProbeKind::Crash, crash));
    EXPECT_FALSE(ParseReply(ProbeKind::Crash, WithText(10, {{4, "$Quokk"}})));

    r = ParseReply(ProbeKind::DefaultAddress, B({}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Module, "default IP");
    EXPECT_EQ(r->Description, "unknown");
}

TEST(DeviceTableRules, StatusByProbePingAndDuplicate) {
    struct Case {
        ProbeKind kind;
        bool pinged, duplicate;
        std::optional<int32_t> status;
    };
    const Case cases[] = {
        {ProbeKind::Discovery, true, false, 1},       {ProbeKind::Discovery, true, true, -2},
        {ProbeKind::BootRequest, false, false, 4},    {ProbeKind::BootRequest, false, true, -5},
        {ProbeKind::Crash, true, false, 0},           {ProbeKind::Crash, true, true, -1},
        {ProbeKind::Crash, false, false, 3},          {ProbeKind::Crash, false, true, -4},
        {ProbeKind::DefaultAddress, true, false, 2},  {ProbeKind::DefaultAddress, true, true, {}},
        {ProbeKind::DefaultAddress, false, false, 5}, {ProbeKind::DefaultAddress, false, true, -6},
    };
    for (const Case& c : cases) {
        DeviceTable t;
        if (c.duplicate) t.AddReply(ProbeKind::Discovery, "10.0.0.1", true, {"m", "d"});
        bool added = t.AddReply(c.kind, "10.0.0.1", c.pinged, {"m", "d"});
        EXPECT_EQ(added, c.status.has_value());
        if (c.status) {
            EXPECT_EQ(t.row(t.DeviceCount - 1).Status, *c.status);
        }
    }
}

TEST(DeviceTableRules, SixtyFourRowsAndClearing) {
    DeviceTable t;
    for (int i = 0; i < 70; ++i) t.AddReply(ProbeKind::Discovery, "10.0.0.1", true, {"m", "d"});
    EXPECT_EQ(t.DeviceCount, 64);
    EXPECT_FALSE(t.AddPingOnly("10.0.0.2"));
    t.ClearDevices();
    EXPECT_EQ(t.DeviceCount, 0);
    EXPECT_FALSE(t.IsKnownAddress("10.0.0.1"));
    EXPECT_TRUE(t.AddPingOnly("10.0.0.2"));
    EXPECT_EQ(t.row(0).Status, 6);
    EXPECT_EQ(t.row(0).Module, "unknow module");
    EXPECT_EQ(t.row(0).Description, "");
}

// After a search that found nothing: the interface it used and the others
// to choose from, only when there is another (up, not loopback, with IPv4).
TEST(NoRouterHint, NamesTheInterfaceUsedAndTheOthers) {
    const NetworkInterface lo{"lo", {"127.0.0.1"}, true, true};
    const NetworkInterface uplink{"uplink0", {"10.9.0.2"}, true, false};
    const NetworkInterface lan{"lab0", {"192.168.1.100"}, true, false};
    const NetworkInterface down{"eth1", {"172.16.0.5"}, false, false};
    const NetworkInterface bare{"eth2", {}, true, false};
    const std::string usedUplink =
        "The search went out through network interface uplink0 (10.9.0.2) and found no router.";
    const std::string chooseLan =
        "Other network interfaces here: lab0 (192.168.1.100). To search through one of them, "
        "start fwupgrade again with --interface NAME before the other arguments, for example: "
        "fwupgrade --interface lab0";
    const struct {
        std::string used;
        std::vector<NetworkInterface> all;
        std::vector<std::string> lines;
    } cases[] = {
        {"uplink0", {lo, uplink, lan}, {usedUplink, chooseLan}},
        {"uplink0", {lo, uplink}, {}},              // nothing else to choose
        {"uplink0", {lo, uplink, down, bare}, {}},  // down, or without an address
        {"lo", {lo, uplink, lan}, {}},              // a search on loopback
        {"",
         {lo, lan},
         {"The search found no router: no network interface would carry its probes.", chooseLan}},
        {"eth2",
         {lo, bare, lan},
         {"The search went out through network interface eth2 (no IPv4 address) and found no "
          "router.",
          chooseLan}},
    };
    for (const auto& c : cases) EXPECT_EQ(NoRouterHint(c.used, c.all), c.lines) << c.used;
    const std::vector<std::string> two = NoRouterHint("lab0", {lan, uplink, down});
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[1].rfind("Other network interfaces here: uplink0 (10.9.0.2). ", 0), 0u) << two[1];
}

TEST(DeviceListTexts, SuffixesInBothModes) {
    struct Case {
        int32_t status;
        const char* detailed;
        const char* plain;
    };
    const Case cases[] = {
        {1, "   normal", ""},
        {-2, "   normal IP duplicate", "   IP duplicate"},
        {4, "   normal IP unreachable", "   IP unreachable"},
        {-5, "   normal IP unreachable and duplicate", "   IP unreachable and duplicate"},
        {0, "   crash", "   crash"},
        {-1, "   crash and IP duplicate", "   crash and IP duplicate"},
        {3, "   crash and IP unreachable", "   crash and IP unreachable"},
        {-4, "   crash IP unreachable and duplicate", "   crash and IP unreachable and duplicate"},
        {2, "   default", ""},
        {-3, "   default IP duplicate", "   IP duplicate"},
        {5, "   default IP unreachable", "   IP unreachable"},
        {-6, "   default IP unreachable and duplicate", "   IP unreachable and duplicate"},
        {6, "   unknow device", "   unknow device"},
        {7, "  unknow error", "  unknow error"},
        {-7, "  unknow error", "  unknow error"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StatusSuffix(c.status, kListDetailed), c.detailed) << c.status;
        EXPECT_EQ(StatusSuffix(c.status, kListPlain), c.plain) << c.status;
    }
    DeviceEntry row{3, "192.0.2.7", "$Quokka", "unknown"};
    EXPECT_EQ(DeviceItemText(row, kListPlain), "192.0.2.7   crash and IP unreachable");
    EXPECT_EQ(DeviceItemText(row, kListDetailed),
              "192.0.2.7  $Quokka - unknown   crash and IP unreachable");
    EXPECT_EQ(DeviceCountText(0), "0 device found");
    EXPECT_EQ(DeviceCountText(1), "1 device found");
    EXPECT_EQ(DeviceCountText(2), "2 devices found");
}

// --- The search on loopback ------------------------------------------------

// Answers whoever pings from a set of addresses.
class FakeEcho : public IcmpEcho {
  public:
    explicit FakeEcho(std::set<std::string> answering) : answering_(std::move(answering)) {}
    // Waits as a silent echo would: what the search runs between waits runs.
    bool Echo(const std::string& a, const std::function<void()>& between) override {
        echoed.push_back(a);
        if (between) between();
        return answering_.count(a) > 0;
    }
    std::vector<std::string> echoed;

  private:
    std::set<std::string> answering_;
};

// A UDP responder on 127.0.0.1:<port> that answers each request with `reply`.
class Responder {
  public:
    Responder(std::vector<uint8_t> reply, int replies = 1) : reply_(std::move(reply)) {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        timeval tv{0, 100000};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        thread_ = std::thread([this, replies] {
            while (!stop_) {
                uint8_t buf[1024];
                sockaddr_in from{};
                socklen_t fl = sizeof from;
                ssize_t n =
                    recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
                if (n < 0) continue;
                {
                    std::lock_guard lock(mutex_);
                    requests_.emplace_back(buf, buf + n);
                    fromPorts_.push_back(ntohs(from.sin_port));
                }
                for (int i = 0; i < replies; ++i)
                    sendto(fd_, reply_.data(), reply_.size(), 0, reinterpret_cast<sockaddr*>(&from),
                           fl);
            }
        });
    }
    ~Responder() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    uint16_t port = 0;
    // Copies: the responder's thread may still be adding to them.
    std::vector<std::vector<uint8_t>> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::vector<uint16_t> fromPorts() const {
        std::lock_guard lock(mutex_);
        return fromPorts_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::vector<uint8_t>> requests_;
    std::vector<uint16_t> fromPorts_;
    std::vector<uint8_t> reply_;
    int fd_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

uint16_t FreeUdpPort() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

TEST(Search, ProbesInOrderAndKeepsTheBootClientPort) {
    Responder discovery(WithText(68, {{12, "Home"}, {44, "ZEPH0001"}}));
    auto bootReply = WithText(548, {{108, "BOOT"}, {140, "Loader"}});
    bootReply[0] = 0xC1;
    Responder boot(bootReply);
    Responder crash(WithText(40, {{4, "$Quokka"}}));
    ProbePorts ports{discovery.port, boot.port, FreeUdpPort(), crash.port};

    DeviceTable table;
    SearchSettings settings;
    settings.ProbeIP = {"", "", "", ""};
    FakeEcho echo({"127.0.0.1"});
    DeviceSearch search(table, settings, echo, ports);
    search.setWindowMs(50);
    int advanced = 0, filled = 0;
    search.setProgress([&](int by) { advanced += by; }, [&] { ++filled; });

    // The first probe finds the router; every later probe of the same
    // address is skipped.
    search.Search("127.0.0.1");
    ASSERT_EQ(table.DeviceCount, 1);
    EXPECT_EQ(table.row(0).Status, 1);
    EXPECT_EQ(table.row(0).Module, "ZEPH0001");
    EXPECT_EQ(table.row(0).Description, "Home");
    EXPECT_EQ(advanced, 2);
    EXPECT_GE(filled, 1);
    EXPECT_TRUE(boot.requests().empty());
    EXPECT_EQ(search.localPort(), 0);

    // A fresh table: the boot request follows, from the boot client port,
    // and so does every later probe.
    table.ClearDevices();
    settings.SearchOptions = kProbeBootRequest | kProbeCrash;
    search.Search("127.0.0.1");
    ASSERT_EQ(table.DeviceCount, 1);
    EXPECT_EQ(table.row(0).Module, "BOOT");
    ASSERT_EQ(boot.fromPorts().size(), 1u);
    EXPECT_EQ(boot.fromPorts()[0], ports.bootClient);
    EXPECT_EQ(search.localPort(), ports.bootClient);

    table.ClearDevices();
    settings.SearchOptions = kProbeCrash;
    search.Search("127.0.0.1");
    ASSERT_EQ(crash.fromPorts().size(), 1u);
    EXPECT_EQ(crash.fromPorts()[0], ports.bootClient);
    ASSERT_EQ(table.DeviceCount, 1);
    EXPECT_EQ(table.row(0).Status, 0);
}

// A boot loader that answers the crash probe late, or only a repeated
// request: the test's waiter plays the loader, answering in a chosen window
// the requests it has heard by then, so no timing decides the case.
class Loader {
  public:
    Loader() {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Loader() { close(fd_); }
    // Takes the requests that have arrived, then answers those named.
    void answer(const std::vector<size_t>& which) {
        uint8_t buf[64];
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        while (recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl) > 0) {
            asked.push_back(from);
            fl = sizeof from;
        }
        const auto reply = WithText(40, {{4, "$Quokka"}});
        for (size_t i : which)
            if (i < asked.size())
                sendto(fd_, reply.data(), reply.size(), 0,
                       reinterpret_cast<const sockaddr*>(&asked[i]), sizeof asked[i]);
    }
    uint16_t port = 0;
    std::vector<sockaddr_in> asked;

  private:
    int fd_ = -1;
};

TEST(Search, ABootLoaderAnsweringLateOrOnlyARepeatIsListedOnce) {
    struct Case {
        const char* what;
        // Per listening window of the crash probe, the requests answered in it.
        std::vector<std::vector<size_t>> answers;
        size_t requests;  // crash requests the loader heard
        int rows;         // rows of the table: the router in recovery mode, once
    };
    const Case cases[] = {
        {"answered at once: one request, as ever", {{0}}, 1, 1},
        {"the first answer comes after its window", {{}, {0}}, 2, 1},
        {"only the second request is answered", {{}, {1}}, 2, 1},
        {"both answers land in the second window", {{}, {0, 1}}, 2, 1},
        {"the third request is answered", {{}, {}, {2}}, 3, 1},
        {"a loader that never answers is asked three times", {}, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Loader loader;
        DeviceTable table;
        SearchSettings settings;
        settings.SearchOptions = kProbeCrash;
        FakeEcho echo({"127.0.0.1"});
        DeviceSearch search(table, settings, echo, {1, 2, FreeUdpPort(), loader.port});
        size_t window = 0;
        search.setWaiter([&](int) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the request lands
            loader.answer(window < c.answers.size() ? c.answers[window] : std::vector<size_t>{});
            ++window;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the answers land
        });
        search.Search("127.0.0.1");
        loader.answer({});
        EXPECT_EQ(loader.asked.size(), c.requests);
        if (c.rows == 0) {
            // The echo still answers: only the ping-only check lists it.
            ASSERT_EQ(table.DeviceCount, 1);
            EXPECT_EQ(table.row(0).Status, kStatusPingOnly);
            continue;
        }
        ASSERT_EQ(table.DeviceCount, c.rows);
        EXPECT_EQ(table.row(0).Status, kStatusCrash);
        EXPECT_EQ(table.row(0).Module, "$Quokka");
    }
}

// A refused crash port has no boot loader behind it: it is asked once.
TEST(Search, ARefusedBootLoaderPortIsAskedOnce) {
    DeviceTable table;
    SearchSettings settings;
    settings.SearchOptions = kProbeCrash;
    FakeEcho echo({});
    DeviceSearch search(table, settings, echo, {1, 2, FreeUdpPort(), FreeUdpPort()});
    int windows = 0;
    search.setWaiter([&](int) {
        ++windows;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    search.Search("127.0.0.1");
    EXPECT_EQ(windows, 2) << "one crash window and the ping-only check's";
    EXPECT_EQ(table.DeviceCount, 0);
}

// The boot client port may be shared with another run on this machine: an
// answer from an address this search did not ask (the other run's router)
// is not taken, and is left for the socket that asked it.
TEST(Search, AnAnswerFromAnAddressNotAskedIsNotTaken) {
    auto bootReply = WithText(548, {{108, "BOOT"}, {140, "Loader"}});
    bootReply[0] = 0xC1;
    const ProbePorts ports{FreeUdpPort(), FreeUdpPort(), FreeUdpPort(), FreeUdpPort()};
    DeviceTable table;
    SearchSettings settings;
    settings.ProbeIP = {"", "", "", ""};
    settings.SearchOptions = kProbeBootRequest;
    FakeEcho echo({});
    DeviceSearch search(table, settings, echo, ports);
    search.setWaiter([&](int) {
        // Another router, 127.0.0.2, answers while this search listens.
        const int other = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1);
        ASSERT_EQ(bind(other, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(ports.bootClient);
        sendto(other, bootReply.data(), bootReply.size(), 0, reinterpret_cast<sockaddr*>(&a),
               sizeof a);
        close(other);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    });
    search.Search("127.0.0.1");
    EXPECT_EQ(table.DeviceCount, 0);
}

TEST(Search, DuplicatesUnreachableAndOverlongReplies) {
    // Two answers from one address: the second row is a duplicate.
    Responder twice(WithText(68, {{44, "A"}}), 2);
    DeviceTable table;
    SearchSettings settings;
    settings.SearchOptions = kProbeDiscovery;
    FakeEcho silent({});
    DeviceSearch search(table, settings, silent, {twice.port, 1, 2, 3});
    search.setWindowMs(50);
    search.Search("127.0.0.1");
    ASSERT_EQ(table.DeviceCount, 2);
    EXPECT_EQ(table.row(0).Status, 4);
    EXPECT_EQ(table.row(1).Status, -5);

    // A reply longer than the probe's buffer is dropped.
    Responder overlong(std::vector<uint8_t>(100, 'x'));
    DeviceTable t2;
    DeviceSearch s2(t2, settings, silent, {overlong.port, 1, 2, 3});
    s2.setWindowMs(50);
    s2.Search("127.0.0.1");
    EXPECT_EQ(t2.DeviceCount, 0);
}

// A user who may not use the boot client port is told once what that costs
// and how to allow it. Run in a child without privileges (root may bind it).
TEST(Search, BootClientPortRefusedIsExplainedOnce) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(fds[0]);
        std::string out;
        if (::geteuid() == 0 && ::setresuid(65534, 65534, 65534) != 0) out = "!cannot drop root";
        if (out.empty()) {
            RecordingLog log;
            DeviceTable table;
            SearchSettings settings;
            settings.SearchOptions = kProbeBootRequest;
            FakeEcho echo({});
            DeviceSearch search(table, settings, echo, {FreeUdpPort(), FreeUdpPort(), 68, 3});
            search.setWindowMs(10);
            search.setLog(&log);
            search.Search("127.0.0.1");
            search.Search("127.0.0.1");
            for (const std::string& line : log.lines) out += line + "\n";
        }
        if (::write(fds[1], out.data(), out.size()) < 0) {
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[1024];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (out.rfind('!', 0) == 0) GTEST_SKIP() << out;
    if (out.empty()) GTEST_SKIP() << "port 68 could be used here";
    EXPECT_EQ(out,
              "Search socket cannot use local port 68 : Permission denied\n"
              "Boot-request search skipped: only root or a program with the "
              "CAP_NET_BIND_SERVICE capability may use port 68; routers that answer only "
              "this probe (a boot loader waiting for recovery) are not listed. To allow "
              "it: sudo setcap cap_net_bind_service=ep " +
                  OwnExecutablePath() + " , or run as root\n");
}

// A broadcast probe holds the shared port alone; aimed probes share it; a
// hold that is not given within the bound is given up, the time spent in the
// caller's wait. (Each PortLock opens the file anew, so two in one process
// contend as two runs do.)
TEST(Search, PortLockSharedAndExclusive) {
    constexpr uint16_t kPort = 65011;  // a file of its own, not the search's
    int waited = 0;
    auto wait = [&](int ms) { waited += ms; };
    {
        PortLock first(kPort, PortLock::Mode::Shared, wait, 0);
        PortLock second(kPort, PortLock::Mode::Shared, wait, 0);
        EXPECT_TRUE(first.held() && second.held());
        PortLock alone(kPort, PortLock::Mode::Exclusive, wait, 100);
        EXPECT_FALSE(alone.held());
        EXPECT_GE(waited, 100);
    }
    PortLock alone(kPort, PortLock::Mode::Exclusive, wait, 0);
    EXPECT_TRUE(alone.held());
    waited = 0;
    PortLock aimed(kPort, PortLock::Mode::Shared, wait, 60);
    EXPECT_FALSE(aimed.held());
    EXPECT_GE(waited, 60);
}

TEST(Search, PingOnlyCheckOfATypedAddress) {
    DeviceTable table;
    SearchSettings settings;
    settings.SearchOptions = 0;  // no probe: only the ping-only check
    FakeEcho echo({"127.0.0.9"});
    DeviceSearch search(table, settings, echo);
    search.setWindowMs(10);
    int painted = 0;  // the window thread keeps painting through the echo
    search.setBetweenWaits([&] { ++painted; });
    search.Search("127.0.0.9");
    EXPECT_EQ(painted, 1);
    ASSERT_EQ(table.DeviceCount, 1);
    EXPECT_EQ(table.row(0).Status, 6);
    EXPECT_EQ(DeviceItemText(table.row(0), kListPlain), "127.0.0.9   unknow device");

    // The broadcast target is never echoed.
    DeviceTable empty;
    DeviceSearch broadcast(empty, settings, echo);
    broadcast.setWindowMs(10);
    echo.echoed.clear();
    broadcast.Search(kBroadcastAddress);
    EXPECT_EQ(empty.DeviceCount, 0);
    EXPECT_TRUE(echo.echoed.empty());
}

}  // namespace
}  // namespace fw
