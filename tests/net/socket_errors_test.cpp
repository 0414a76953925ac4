// Socket error texts as the log shows them: errno mapped to the Winsock
// number first, then the text of that number.
#include <gtest/gtest.h>

#include <cerrno>

#include "net/socket_errors.h"
#include "platform/winsock_errors.h"

namespace fw {
namespace {

TEST(SocketErrors, LineOfAMappedErrno) {
    EXPECT_EQ(SocketErrorLine("Socket Error: ", WinsockErrorFromErrno(ECONNREFUSED)),
              "Socket Error: 10061 Connection refused.");
    EXPECT_EQ(SocketErrorLine("Send Data Error: ", WinsockErrorFromErrno(EPIPE)),
              "Send Data Error: 10054 Connection reset by peer.");
}

TEST(SocketErrors, TextsAtTheEdgesOfTheTable) {
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {10004, "Interrupted system call."},
        {10071, "Too many levels of remote in path."},
        {10072, "unknown error code : 10072"},  // the gap after the BSD numbers
        {10101, "Disconnect."},
        {11004, "Valid name, no data record of requested type."},
        {12345, "unknown error code : 12345"},
        {-1, "unknown error code : -1"},
    };
    for (const auto& c : cases) EXPECT_EQ(SocketErrorText(c.code), c.text) << c.code;
}

}  // namespace
}  // namespace fw
