// Reading the FTP server's reply lines and writing the PORT argument: pure
// text rules shared by the client and its tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fw {

// The reply code of a line: its leading decimal digits, looking at no more
// than its first 10 characters. nullopt when the line does not begin with a
// digit. A code too large for 32 bits is held at INT32_MAX.
std::optional<int32_t> ReplyCodeOf(std::string_view line);

// True when `code` lies strictly between `above` and 600: the failing ranges
// are "above 400" (login) and "above 300" (PORT, STOR, RETR, QUIT).
inline bool ReplyFails(int32_t code, int32_t above) {
    return code > above && code < 600;
}

// Does another line of the reply follow `last`? `first` is the reply's first
// line. A line that begins with a blank or has '-' as its fourth character
// continues the reply; so does any line of a reply whose first line opened
// with "ddd-", up to the line that begins with the same code and a blank
// (the multi-line form servers use for free text). An empty line (the
// connection closed) ends it.
bool ReplyContinues(std::string_view first, std::string_view last);

// The first three characters of an exception text: how the upgrade tells
// one failing reply from another ("530", "550", "429").
std::string ReplyCodeText(std::string_view message);

// "a,b,c,d,p1,p2" for a host-order IPv4 address and port.
std::string PortArgument(uint32_t address, uint16_t port);

}  // namespace fw
