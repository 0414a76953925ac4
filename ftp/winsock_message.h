// The FTP client's own table of socket error texts, keyed on the Winsock
// numbers (platform/winsock_errors.h maps errno onto them).
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace fw {

struct WinsockMessageRow {
    int32_t code;
    const char* text;  // at most 50 characters
};

inline constexpr size_t kWinsockMessageRows = 51;
extern const std::array<WinsockMessageRow, kWinsockMessageRows> WinsockMessage;

// "N:description" for a number in the table, "Unknown Error No. N" for one
// that is not, "" for 0.
std::string SocketErrorStr(int32_t code);

}  // namespace fw
