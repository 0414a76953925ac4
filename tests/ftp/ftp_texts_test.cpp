// The FTP client's pure text rules: reply codes, where a reply ends, the
// PORT argument, socket error texts and the remote name of an image.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "ftp/ftp_reply.h"
#include "ftp/upgrade_math.h"
#include "ftp/winsock_message.h"

namespace fw {
namespace {

// Each case pairs a reply line with the code ReplyCodeOf should read from it, or nullopt when the
// line does not start with a digit. The last two cases show that digits past the tenth character
// are ignored, and that a value too big for 32 bits is held at 2147483647 rather than wrapping.
TEST(FtpReplyCode, LeadingDigitsOfTheFirstTenCharacters) {
    struct Case {
        const char* line;
        std::optional<int32_t> code;
    } cases[] = {
        {"230 User logged in.\r\n", 230},
        {"331\r\n", 331},
        {"220-Welcome\r\n", 220},
        {" 220 indented\r\n", std::nullopt},
        {"\r\n", std::nullopt},
        {"", std::nullopt},
        {"abc 500\r\n", std::nullopt},
        {"12345678901234 long\r\n", 1234567890},  // only ten characters are read
        {"99999999999\r\n", 2147483647},          // held at the 32-bit limit
    };
    // The loop shares one assertion, so streaming c.line names the failing case in the message.
    for (const Case& c : cases) EXPECT_EQ(ReplyCodeOf(c.line), c.code) << c.line;
}

// ReplyFails(code, limit) is true for 530 over 400 and for 301 over 300, but not for 400 at its
// own limit, 331 under it, or 600. ReplyCodeText keeps the first three characters, or the whole
// text when it is shorter, as "So" shows.
TEST(FtpReplyCode, FailingRanges) {
    EXPECT_TRUE(ReplyFails(530, 400));
    EXPECT_FALSE(ReplyFails(400, 400));  // strictly above
    EXPECT_FALSE(ReplyFails(600, 300));
    EXPECT_TRUE(ReplyFails(301, 300));
    EXPECT_FALSE(ReplyFails(331, 400));
    EXPECT_EQ(ReplyCodeText("530 Login incorrect.\r\n"), "530");
    EXPECT_EQ(ReplyCodeText("So"), "So");
}

// Each case gives the reply's first line, the line just read, and whether the reply goes on. After
// a "220-" first line, only the same code followed by a space, or the bare code, ends it; other
// codes, indented lines and free text continue it. After a single-line first reply, only a
// space-led line continues it.
TEST(FtpReplyContinuation, SpaceDashAndFreeTextInsideMultiLineReplies) {
    struct Case {
        const char* first;
        const char* last;
        bool more;
    } cases[] = {
        {"220 Ready\r\n", "220 Ready\r\n", false},
        {"220-Welcome\r\n", "220-Welcome\r\n", true},
        {"220-Welcome\r\n", "220 Ready\r\n", false},
        {"220-Welcome\r\n", " indented text\r\n", true},
        {"220-Welcome\r\n", "Free text line\r\n", true},  // RFC 959 text inside the reply
        {"220-Welcome\r\n", "221 other code\r\n", true},
        {"220-Welcome\r\n", "220\r\n", false},
        {"220-Welcome\r\n", "", false},  // the connection closed
        {"226 Done\r\n", " continued\r\n", true},
        {"226 Done\r\n", "Free text\r\n", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReplyContinues(c.first, c.last), c.more) << c.first << " / " << c.last;
}

// The address is split into four bytes, high to low, and the port into its high and low byte: 1025
// = 4*256 + 1 gives "4,1", and 256 gives "1,0".
TEST(FtpPortArgument, BytesOfAddressAndPort) {
    EXPECT_EQ(PortArgument(0xC0A8010A, 1025), "192,168,1,10,4,1");
    EXPECT_EQ(PortArgument(0x7F000001, 65535), "127,0,0,1,255,255");
    EXPECT_EQ(PortArgument(0, 256), "0,0,0,0,1,0");
}

// A listed number gives "number:text", zero gives an empty string, and an unlisted number gives
// "Unknown Error No. n". The loop also holds every table text to at most 50 characters.
TEST(FtpSocketErrorText, TableRowsUnknownNumbersAndZero) {
    EXPECT_EQ(SocketErrorStr(10061), "10061:Connection refused");
    EXPECT_EQ(SocketErrorStr(10004), "10004:Interrupted system call");
    EXPECT_EQ(SocketErrorStr(11003), "11003:Non-Recoverable error: FORMERR, REFUSED, NOTIMP");
    EXPECT_EQ(SocketErrorStr(10065), "10065:No route to Host");
    EXPECT_EQ(SocketErrorStr(0), "");
    EXPECT_EQ(SocketErrorStr(10101), "Unknown Error No. 10101");
    EXPECT_EQ(SocketErrorStr(20022), "Unknown Error No. 20022");
    for (const WinsockMessageRow& row : WinsockMessage) EXPECT_LE(std::strlen(row.text), 50u);
}

// Only an exact lower-case ".tmp" at the end of the last path part is dropped. ".TMP" and ".Tmp"
// stay, a ".tmp" folder name is ignored, and a bare ".tmp" leaves an empty name.
TEST(FtpRemoteName, FileNamePartWithoutExactTmp) {
    struct Case {
        const char* path;
        const char* remote;
    } cases[] = {
        {"/tmp/fw.x/SMALL.BIN.tmp", "SMALL.BIN"},
        {"/tmp/fw.x/SMALL.BIN.TMP", "SMALL.BIN.TMP"},
        {"/tmp/fw.x/SMALL.BIN.Tmp", "SMALL.BIN.Tmp"},
        {"/tmp/fw.x/image.bin", "image.bin"},
        {"NOSLASH.BIN.tmp", "NOSLASH.BIN"},
        {"/tmp/dir.tmp/A.BIN", "A.BIN"},
        {"/tmp/.tmp", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(RemoteNameFor(c.path), c.remote) << c.path;
}

// LoginAdvance divides by 32 and rounds down: 3200 gives 100, 31 gives 0. ProgressStep holds its
// first value within 0..limit: 5e9 gives 300, 120 is kept, -5 gives 0.
TEST(FtpProgress, LoginStepAndClampedSteps) {
    EXPECT_EQ(LoginAdvance(3200), 100);
    EXPECT_EQ(LoginAdvance(31), 0);
    EXPECT_EQ(ProgressStep(5'000'000'000LL, 300), 300);
    EXPECT_EQ(ProgressStep(120, 300), 120);
    EXPECT_EQ(ProgressStep(-5, 300), 0);
}

}  // namespace
}  // namespace fw
