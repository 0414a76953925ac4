// The login probe's judges of a router's replies.
#include <gtest/gtest.h>

#include "http/login_reply.h"

namespace fw {
namespace {

TEST(LoginReply, StatusRedirectPortAndIndexCode) {
    using K = LoginReplyKind;
    // Each case pairs a raw reply with the kind it is judged to be, the port text a redirect
    // yields, and the code found in an index page; an absent optional means none is expected.
    struct Case {
        const char* reply;
        K kind;
        std::optional<std::string> portText;
        std::optional<std::string> cas;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\n\r\n<!--CAS:8003-->", K::Ok, std::nullopt, "8003"},
        {"HTTP/1.1 200 OK\r\n\r\n<!--CAS:0003-->", K::Ok, std::nullopt, "0003"},
        {"HTTP/1.1 200 OK\r\n\r\n<html>alert</html>", K::Ok, std::nullopt, std::nullopt},
        {"HTTP/1.1 301 Moved\r\nLocation: http://192.168.1.1:8080\r\n", K::Redirect, "8080",
         std::nullopt},
        // The first colon followed by 1-8 is taken, a time of day included.
        {"HTTP/1.1 301 Moved\r\nDate: 10:15:00\r\n", K::Redirect, "15:00", std::nullopt},
        {"HTTP/1.1 400 Bad\r\n", K::BadRequest, std::nullopt, std::nullopt},
        {"HTTP/1.1 404 Not Found\r\n", K::NotFound, std::nullopt, std::nullopt},
        {"HTTP/1.1 503 Busy\r\n", K::Unavailable, std::nullopt, std::nullopt},
        {"garbage", K::Other, std::nullopt, std::nullopt},
        {"<!--CAS", K::Other, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(JudgeLoginReply(c.reply), c.kind);
        // Port text is compared only for redirects, so the portText of every other case goes
        // unchecked.
        if (c.kind == K::Redirect) {
            EXPECT_EQ(RedirectPortText(c.reply), c.portText);
        }
        // The code is looked for in every reply, whatever its kind; the last case, a marker with
        // nothing after it, yields a present but empty code rather than none.
        EXPECT_EQ(IndexCasCode(c.reply), c.cas);
    }
    // The text ends at the first zero byte.
    const std::vector<uint8_t> reply{'a', 'b', 0, 'c'};
    // The zero at index 2 cuts the text, so the 'c' after it is dropped.
    EXPECT_EQ(LoginReplyText(reply), "ab");
}

TEST(LoginReply, PortNumbers) {
    struct Case {
        const char* text;
        std::optional<uint16_t> port;
    } cases[] = {{"8080", 8080},          {"65535", 65535},        {"65536", std::nullopt},
                 {"", std::nullopt},      {"15:00", std::nullopt}, {"80/x", std::nullopt},
                 {"123456", std::nullopt}};
    // Only the first two texts give a port: "65536" is past the 16-bit range, and "15:00", the
    // port text the Date redirect above yields, is refused here.
    for (const Case& c : cases) EXPECT_EQ(PortNumber(c.text), c.port) << c.text;
}

}  // namespace
}  // namespace fw
