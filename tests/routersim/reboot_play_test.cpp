// The simulated reboot after an accepted upgrade, on loopback: the image's
// version marker, and a router whose search, web and FTP servers go silent
// after the upload and come back with the new, the old or no description.
#include "tools/routersim/reboot_play.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "tools/routersim/discovery/discovery_sim.h"
#include "tools/routersim/ftp/ftp_sim.h"
#include "tools/routersim/http/http_pages.h"
#include "tools/routersim/http/http_sim.h"

namespace fw::sim {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// Feeds the image to a FirmwareMarker in slices of `chunk` bytes, the last one shorter: a 22-byte
// image in chunks of 4 goes in as five slices of 4 and one of 2. Returns whatever text the marker
// holds after the last slice.
std::optional<std::string> MarkerOf(const std::string& image, size_t chunk) {
    FirmwareMarker m;
    for (size_t at = 0; at < image.size(); at += chunk)
        m.Feed(reinterpret_cast<const uint8_t*>(image.data()) + at,
               std::min(chunk, image.size() - at));
    return m.text();
}

// The expected values show that only the first "FWVERSION=" counts, that its text ends at a
// newline or a zero byte, that it is cut to 64 characters, and that "FWVERSION:" or lower case
// finds nothing.
TEST(FirmwareMarker, FindsTheFirstMarkerAcrossChunks) {
    const std::string longText(80, 'x');
    const struct {
        std::string image;
        std::optional<std::string> text;
    } cases[] = {
        {std::string("\x7f"
                     "ELF..FWVERSION=2.10 build 7\n..FWVERSION=9\n",
                     42),
         "2.10 build 7"},
        {"FFWVERSIONFWVERSION=v3", "v3"},  // a false start, then the marker at the end
        {std::string("FWVERSION=\0rest", 15), ""},
        {"FWVERSION=" + longText, std::string(64, 'x')},
        {"FWVERSION:1.0 fwversion=1.0", std::nullopt},
    };
    // Chunks of 1 and 3 split the marker across Feed calls, while 4096 delivers each image whole;
    // every size must give the same result.
    for (const auto& c : cases)
        for (size_t chunk : {size_t{1}, size_t{3}, size_t{4096}})
            EXPECT_EQ(MarkerOf(c.image, chunk), c.text) << c.image << " in chunks of " << chunk;
}

// One request/reply on the discovery port; nothing when no reply came.
std::optional<Bytes> Discover(uint16_t port) {
    // The socket is never bound explicitly, so sendto gives it an ephemeral port and the reply
    // comes back there.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const uint8_t request[] = {'Q', 'D', 0, 0};
    ::sendto(fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    pollfd p{fd, POLLIN, 0};
    std::optional<Bytes> reply;
    // Waits at most 300 ms; callers that expect silence rely on this bound, and the comeback loop
    // repeats the call until its deadline.
    if (::poll(&p, 1, 300) == 1) {
        Bytes buf(2048);
        const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n > 0) reply = Bytes(buf.begin(), buf.begin() + n);
    }
    ::close(fd);
    return reply;
}

// Reads the 32-byte description field at offset 12 up to its first zero byte, so the reply must
// hold at least 44 bytes.
std::string DescriptionIn(const Bytes& reply) {
    const auto first = reply.begin() + 12;
    return std::string(first, std::find(first, first + 32, 0));
}

int Connect(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connect is only recorded as a test failure; the descriptor is returned anyway.
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return fd;
}

// Sends `out` (if any), then reads until the server closes.
std::string Exchange(int fd, const std::string& out) {
    // The half-close tells the server the request is complete. With an empty `out` it only checks
    // whether the server says anything unprompted, which comes back as "".
    if (!out.empty()) ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    std::string in;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) in.append(buf, size_t(n));
    ::close(fd);
    return in;
}

std::string UpgradePost(const std::string& image) {
    // Content-Length covers the part head, the image and the closing marker together.
    const std::string body = ExpectedPartHead() + image + std::string(kUploadMarker);
    return "POST /upg HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
}

// A router with its search and web servers, sharing one reboot play.
struct WebRouter {
    // The RebootPlay is held through a shared_ptr in the config, so the discovery and web
    // simulators see the same reboot.
    explicit WebRouter(const RebootPlan& plan) {
        config.description = "Old firmware 1.0";
        config.reboot = std::make_shared<RebootPlay>(plan);
        DiscoverySimOptions d;
        d.port = d.bootPort = d.crashPort = 0;
        discovery = std::make_unique<DiscoverySim>(config, d);
        HttpSimOptions h;
        h.port = 0;
        web = std::make_unique<HttpSim>(config, h);
        std::string error;
        EXPECT_TRUE(discovery->start(&error)) << error;
        EXPECT_TRUE(web->start(&error)) << error;
    }
    std::string Upgrade(const std::string& image) {
        return Exchange(Connect(web->port()), UpgradePost(image));
    }
    RouterConfig config;
    std::unique_ptr<DiscoverySim> discovery;
    std::unique_ptr<HttpSim> web;
};

TEST(RebootPlay, WebRouterGoesSilentThenAnswersWithTheNewFirmware) {
    // The plan gives no description, so the one after the reboot comes from the image's marker,
    // "2.0 beta".
    WebRouter r({RebootComeback::NewFirmware, 600ms, ""});
    auto before = Discover(r.discovery->port());
    ASSERT_TRUE(before);
    EXPECT_EQ(DescriptionIn(*before), "Old firmware 1.0");

    const auto accepted = std::chrono::steady_clock::now();
    // "8000" in the reply is the sign the upload was accepted; the comeback cases tie it to
    // uploadAccepted.
    EXPECT_NE(r.Upgrade("image...FWVERSION=2.0 beta\n...").find("8000"), std::string::npos);
    EXPECT_FALSE(Discover(r.discovery->port()));
    EXPECT_EQ(Exchange(Connect(r.web->port()), "GET / HTTP/1.0\r\n\r\n"), "");  // refused

    // Each Discover call waits 300 ms, so this loop keeps asking until a reply comes or three
    // seconds have passed since acceptance.
    std::optional<Bytes> after;
    while (!after && std::chrono::steady_clock::now() < accepted + 3s)
        after = Discover(r.discovery->port());
    ASSERT_TRUE(after);
    // The comeback must not arrive before the plan's 600 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - accepted, 600ms);
    EXPECT_EQ(DescriptionIn(*after), "2.0 beta");
    EXPECT_NE(Exchange(Connect(r.web->port()), "GET / HTTP/1.0\r\n\r\n").find("200"),
              std::string::npos);
    EXPECT_EQ(r.config.reboot->Reboots(), 1);
}

TEST(RebootPlay, WebRouterComebacks) {
    const struct {
        RebootPlan plan;
        bool uploadAccepted;
        std::optional<std::string> after;  // the description after 300 ms; none: silent
    } cases[] = {
        {{RebootComeback::NewFirmware, 100ms, "Given 3.0"}, true, "Given 3.0"},
        {{RebootComeback::NewFirmware, 100ms, ""}, true, "Old firmware 1.0"},  // no marker
        {{RebootComeback::OldFirmware, 100ms, "Given 3.0"}, true, "Old firmware 1.0"},
        {{RebootComeback::Never, 100ms, ""}, true, std::nullopt},
        {{RebootComeback::Reject, 100ms, "Given 3.0"}, false, "Old firmware 1.0"},
    };
    for (const auto& c : cases) {
        WebRouter r(c.plan);
        const std::string reply = r.Upgrade("an image without a marker");
        EXPECT_EQ(reply.find("8000") != std::string::npos, c.uploadAccepted) << reply;
        // 300 ms is well past every plan's 100 ms delay, so every router that comes back has done
        // so.
        std::this_thread::sleep_for(300ms);
        auto answer = Discover(r.discovery->port());
        ASSERT_EQ(answer.has_value(), c.after.has_value());
        if (answer) {
            EXPECT_EQ(DescriptionIn(*answer), *c.after);
        }
        // Reboots counts only accepted uploads, so a rejected image leaves it at zero.
        EXPECT_EQ(r.config.reboot->Reboots(), c.uploadAccepted ? 1 : 0);
    }
}

// A line from the FTP server, or "" when it closed.
std::string FtpLine(int fd) {
    // Reads one byte at a time so nothing past the newline is taken from the socket; a trailing
    // '\r' stays in the line.
    std::string line;
    char c;
    while (::recv(fd, &c, 1, 0) == 1 && c != '\n') line += c;
    return line;
}

// Logs in, stores `image` through an active data connection, quits.
std::string FtpStore(uint16_t port, const std::string& image) {
    const int ctl = Connect(port);
    // Skips a multi-line greeting: lines with '-' as their fourth character continue it, and the
    // first line without one ends it.
    for (std::string l = FtpLine(ctl); l.size() > 3 && l[3] == '-';) l = FtpLine(ctl);
    const int data = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(::bind(data, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(data, 1), 0);
    ::getsockname(data, reinterpret_cast<sockaddr*>(&a), &len);
    // The port goes into PORT as two bytes: 40000 is sent as 156,64, since 156 × 256 + 64 = 40000.
    const int p = ntohs(a.sin_port);
    // All commands go in one write, and their replies are read afterwards in order.
    const std::string cmds = "USER root\r\nPASS admin\r\nPORT 127,0,0,1," +
                             std::to_string(p / 256) + "," + std::to_string(p % 256) +
                             "\r\nSTOR upgrade.bin\r\n";
    ::send(ctl, cmds.data(), cmds.size(), MSG_NOSIGNAL);
    for (int i = 0; i < 4; ++i) FtpLine(ctl);  // 331, 230, 200, 150
    // Blocks until the server opens the data connection; closing it ends the upload.
    const int conn = ::accept4(data, nullptr, nullptr, SOCK_CLOEXEC);
    ::send(conn, image.data(), image.size(), MSG_NOSIGNAL);
    ::close(conn);
    ::close(data);
    // The reply to the finished transfer: 226 when accepted, 429 when rejected.
    std::string verdict = FtpLine(ctl);
    Exchange(ctl, "QUIT\r\n");
    return verdict;
}

TEST(RebootPlay, FtpRouterRebootsAfterTheSessionOrRejectsTheImage) {
    for (const RebootComeback kind : {RebootComeback::NewFirmware, RebootComeback::Reject}) {
        RouterConfig config;
        config.mode = "old";
        config.reboot = std::make_shared<RebootPlay>(RebootPlan{kind, 400ms, ""});
        FtpSimOptions o;
        o.port = 0;
        FtpSim ftp(config, o);
        std::string error;
        ASSERT_TRUE(ftp.start(&error)) << error;
        const std::string verdict = FtpStore(ftp.port(), "...FWVERSION=4.1\r\n");
        // The reboot follows the session, so the checks below wait until the server has finished
        // it.
        ASSERT_TRUE(ftp.WaitForSessions(1, 2s));
        if (kind == RebootComeback::Reject) {
            EXPECT_EQ(verdict.substr(0, 4), "429 ");
            EXPECT_FALSE(Rebooting(config));
            continue;
        }
        EXPECT_EQ(verdict.substr(0, 4), "226 ");
        EXPECT_TRUE(Rebooting(config));
        // The marker's text stops before "\r\n", giving "4.1".
        EXPECT_EQ(CurrentDescription(config), "4.1");
        EXPECT_EQ(Exchange(Connect(ftp.port()), ""), "");  // no greeting while it reboots
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(Exchange(Connect(ftp.port()), "QUIT\r\n").substr(0, 4), "220-");
        ftp.stop();
    }
}

}  // namespace
}  // namespace fw::sim
