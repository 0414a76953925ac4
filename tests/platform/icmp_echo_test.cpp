// ICMP echo: the request bytes, which datagrams count as our answer, and the
// real pinger on loopback and inside a private network namespace where the
// host can be told not to answer.
#include "platform/icmp_echo.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "platform/recording_seams.h"
#include "tests/support/private_network.h"

namespace fw {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

TEST(IcmpEcho, RequestBytes) {
    const std::vector<uint8_t> r = EchoRequest(0x1234, 0xABCD);
    ASSERT_EQ(r.size(), 64u);
    EXPECT_EQ(r[0], 8);  // echo request
    EXPECT_EQ(r[1], 0);
    EXPECT_EQ(ReadBE16(r, 4), 0x1234);
    EXPECT_EQ(ReadBE16(r, 6), 0xABCD);
    EXPECT_EQ(std::string(r.begin() + 8, r.end()),
              "   1234567890" + std::string(kEchoDataSize - 13, ' '));
    // A correct checksum makes the whole message sum to zero.
    EXPECT_EQ(InternetChecksum(r), 0);
}

TEST(IcmpEcho, ChecksumOfOddAndEvenLengths) {
    // The worked example of RFC 1071: the sum is 0xDDF2, its complement 0x220D.
    const std::vector<uint8_t> even = {0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7};
    EXPECT_EQ(InternetChecksum(even), 0x220D);
    // An odd last byte counts as the high half of a word.
    const std::vector<uint8_t> odd = {0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7, 0x01};
    EXPECT_EQ(InternetChecksum(odd), 0x210D);
}

constexpr uint16_t kId = 0x4242;
constexpr uint16_t kSeq = 7;
const uint32_t kTarget = htonl(0xC0A80101);  // 192.168.1.1
const uint32_t kOther = htonl(0xC0A80102);

std::vector<uint8_t> Icmp(uint8_t type, uint16_t id, uint16_t seq, uint8_t code = 0) {
    std::vector<uint8_t> m = EchoRequest(id, seq);
    m[0] = type;
    m[1] = code;
    return m;
}

// An IPv4 header of `words` 32-bit words (options filled with no-ops).
std::vector<uint8_t> Ip(const std::vector<uint8_t>& payload, int words = 5, uint8_t proto = 1,
                        uint8_t version = 4) {
    std::vector<uint8_t> d(static_cast<size_t>(words) * 4, 0x01);
    d[0] = static_cast<uint8_t>(version << 4 | words);
    d[9] = proto;
    d.insert(d.end(), payload.begin(), payload.end());
    return d;
}

std::vector<uint8_t> Cut(std::vector<uint8_t> d, size_t size) {
    d.resize(size);
    d.shrink_to_fit();  // so a read past the end is caught by the sanitizer
    return d;
}

TEST(IcmpEcho, WhichDatagramIsOurReply) {
    const std::vector<uint8_t> reply = Icmp(0, kId, kSeq);
    struct Case {
        const char* what;
        std::vector<uint8_t> datagram;
        bool raw;
        uint32_t from;
        bool ours;
    } cases[] = {
        {"ping socket: our reply", reply, false, kTarget, true},
        {"ping socket: reply to another echo", Icmp(0, kId, kSeq + 1), false, kTarget, false},
        {"ping socket: from another host", reply, false, kOther, false},
        {"ping socket: header cut short", Cut(reply, 7), false, kTarget, false},
        {"ping socket: header only", Cut(reply, 8), false, kTarget, true},
        {"raw: our reply", Ip(reply), true, kTarget, true},
        {"raw: our reply behind IP options", Ip(reply, 7), true, kTarget, true},
        {"raw: longest IP header", Ip(reply, 15), true, kTarget, true},
        {"raw: another identifier", Ip(Icmp(0, kId + 1, kSeq)), true, kTarget, false},
        {"raw: another sequence", Ip(Icmp(0, kId, kSeq - 1)), true, kTarget, false},
        {"raw: our own request looped back", Ip(Icmp(8, kId, kSeq)), true, kTarget, false},
        {"raw: unreachable message", Ip(Icmp(3, kId, kSeq)), true, kTarget, false},
        {"raw: reply with a code", Ip(Icmp(0, kId, kSeq, 1)), true, kTarget, false},
        {"raw: from another host", Ip(reply), true, kOther, false},
        {"raw: not ICMP", Ip(reply, 5, 17), true, kTarget, false},
        {"raw: not IPv4", Ip(reply, 5, 1, 6), true, kTarget, false},
        {"raw: header length below 20", Ip(reply, 4), true, kTarget, false},
        {"raw: options run past the datagram", Cut(Ip(reply, 15), 40), true, kTarget, false},
        {"raw: ICMP header cut short", Cut(Ip(reply, 6), 24 + 7), true, kTarget, false},
        {"raw: IP header cut short", Cut(Ip(reply), 19), true, kTarget, false},
        {"raw: empty", {}, true, kTarget, false},
    };
    for (const Case& c : cases) {
        EchoMatch m;
        m.withIpHeader = c.raw;
        m.to = kTarget;
        m.identifier = kId;
        m.sequence = kSeq;
        EXPECT_EQ(IsOurEchoReply(c.datagram, c.from, m), c.ours) << c.what;
    }
}

TEST(IcmpEcho, AddressThatDoesNotParseIsNotAnswered) {
    RecordingLog log;
    Pinger pinger(kEchoTimeoutMs, &log);
    for (const char* bad : {"", "127.0.0", "127.0.0.1 normal", "256.1.1.1", "localhost"})
        EXPECT_FALSE(pinger.Echo(bad)) << bad;
    EXPECT_TRUE(log.lines.empty());
}

TEST(IcmpEcho, LoopbackAnswers) {
    RecordingLog log;
    Pinger pinger(kEchoTimeoutMs, &log);
    const bool answered = pinger.Echo("127.0.0.1");
    if (!answered && !log.lines.empty()) GTEST_SKIP() << log.lines.front();
    EXPECT_TRUE(answered);
    EXPECT_TRUE(log.lines.empty());
}

// --- inside a private network namespace ------------------------------------

// Echo replies to somebody else's echoes, sent to 127.0.0.1 while we wait.
void SendForeignReplies(uint16_t notOurId) {
    const int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (uint16_t seq = 0; seq < 4; ++seq) {
        std::this_thread::sleep_for(milliseconds(20));
        std::vector<uint8_t> m = EchoRequest(notOurId, seq);
        m[0] = 0;  // a reply
        m[2] = m[3] = 0;
        const uint16_t sum = InternetChecksum(m);
        m[2] = uint8_t(sum >> 8);
        m[3] = uint8_t(sum);
        ::sendto(fd, m.data(), m.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    ::close(fd);
}

struct Kind {
    EchoSocket socket;
    const char* name;
};

TEST(IcmpEcho, AnsweredOnlyWhileTheHostAnswers) {
    for (const Kind k : {Kind{EchoSocket::Ping, "ping"}, Kind{EchoSocket::Raw, "raw"}}) {
        SCOPED_TRACE(k.name);
        test::InPrivateNetwork([k]() -> std::string {
            if (!test::WriteSetting("/proc/sys/net/ipv4/ping_group_range", "0 2147483647"))
                return "cannot allow ping sockets in the namespace";
            RecordingLog log;
            Pinger pinger(kEchoTimeoutMs, &log, k.socket);
            if (!pinger.Echo("127.0.0.1"))
                return "loopback did not answer" + (log.lines.empty() ? "" : ": " + log.lines[0]);

            if (!test::WriteSetting("/proc/sys/net/ipv4/icmp_echo_ignore_all", "1"))
                return "cannot silence the namespace";
            // The host stays silent; a raw socket still sees our own request
            // come back over loopback, and foreign replies arrive meanwhile.
            std::thread foreign(SendForeignReplies, static_cast<uint16_t>(::getpid() ^ 0x5A5A));
            const auto start = Clock::now();
            const bool answered = pinger.Echo("127.0.0.1");
            const auto waited = Clock::now() - start;
            foreign.join();
            if (answered) return "a silent host counted as answering";
            if (waited < milliseconds(kEchoTimeoutMs)) return "gave up before the time-out";
            return log.lines.empty() ? "" : "unexpected log: " + log.lines[0];
        });
    }
}

TEST(IcmpEcho, NoSocketAllowedIsReportedOnce) {
    test::InPrivateNetwork([]() -> std::string {
        // No group may open ping sockets in this namespace.
        if (!test::WriteSetting("/proc/sys/net/ipv4/ping_group_range", "1 0"))
            return "cannot forbid ping sockets in the namespace";
        RecordingLog log;
        Pinger pinger(kEchoTimeoutMs, &log, EchoSocket::Ping);
        if (pinger.Echo("127.0.0.1") || pinger.Echo("127.0.0.1"))
            return "answered without a socket";
        if (pinger.EchoAllowed()) return "a refused echo taken for a silent host";
        if (log.lines.size() != 1) return "logged " + std::to_string(log.lines.size()) + " lines";
        const std::string expected =
            std::string("ICMP echo not available: ping socket: ") + std::strerror(EACCES);
        return log.lines[0] == expected ? "" : "logged: " + log.lines[0];
    });
}

// This process keeps every capability but CAP_NET_RAW, as a user who was
// not given it; false when that cannot be done.
bool DropNetRaw() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    data[CAP_NET_RAW / 32].effective &= ~(1u << (CAP_NET_RAW % 32));
    return ::syscall(SYS_capset, &header, data) == 0;
}

// Whether the echo may be sent at all decides what a failed echo means:
// both sockets refused for want of permission, the host is not known (and
// that is said once); with one socket allowed, silence is silence.
TEST(IcmpEcho, OnlyARefusalForWantOfPermissionLeavesTheHostUnknown) {
    const struct Case {
        const char* name;
        std::function<bool()> restrict;
        bool answered;
        bool allowed;
        std::string said;
    } cases[] = {
        {"both refused", DropNetRaw, false, false,
         std::string("ICMP echo not available: ping socket: ") + std::strerror(EACCES) +
             "; raw socket: " + std::strerror(EPERM)},
        {"raw allowed", [] { return true; }, true, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::InPrivateNetwork([&c]() -> std::string {
            if (!test::WriteSetting("/proc/sys/net/ipv4/ping_group_range", "1 0"))
                return "cannot forbid ping sockets in the namespace";
            if (!c.restrict()) return "cannot restrict the process";
            RecordingLog log;
            Pinger pinger(kEchoTimeoutMs, &log, EchoSocket::Auto);
            const bool first = pinger.Echo("127.0.0.1"), second = pinger.Echo("127.0.0.1");
            if (first != c.answered || second != c.answered)
                return std::string("answered: ") + (first ? "yes" : "no");
            if (pinger.EchoAllowed() != c.allowed)
                return std::string("allowed: ") + (c.allowed ? "no" : "yes");
            if (log.lines.size() > 1)
                return "logged " + std::to_string(log.lines.size()) + " lines";
            const std::string said = log.lines.empty() ? "" : log.lines[0];
            return said == c.said ? "" : "logged: " + said;
        });
    }
}

// The echo leaves with IP flags 0: no don't-fragment bit.
TEST(IcmpEcho, LeavesWithoutTheDontFragmentBit) {
    for (const Kind k : {Kind{EchoSocket::Ping, "ping"}, Kind{EchoSocket::Raw, "raw"}}) {
        SCOPED_TRACE(k.name);
        test::InPrivateNetwork([k]() -> std::string {
            if (!test::WriteSetting("/proc/sys/net/ipv4/ping_group_range", "0 2147483647"))
                return "cannot allow ping sockets in the namespace";
            // A raw socket sees every ICMP datagram that loopback delivers,
            // our request with its IP header among them.
            const int watch = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
            if (watch < 0) return std::string("raw socket: ") + std::strerror(errno);
            Pinger pinger(kEchoTimeoutMs, nullptr, k.socket);
            pinger.Echo("127.0.0.1");
            std::string result = "our request was not seen";
            uint8_t buf[2048];
            for (ssize_t n; (n = ::recv(watch, buf, sizeof buf, MSG_DONTWAIT)) > 0;) {
                const size_t icmp = static_cast<size_t>(buf[0] & 0x0F) * 4;
                if (static_cast<size_t>(n) <= icmp || buf[icmp] != 8) continue;
                result = (buf[6] & 0x40) ? "sent with the don't-fragment bit" : "";
                break;
            }
            ::close(watch);
            return result;
        });
    }
}

}  // namespace
}  // namespace fw
