// The English texts of socket error numbers. Errors are reported with the
// Winsock numbers (platform/winsock_errors.h maps errno onto them), since
// those are what the texts and the log lines have always been keyed on.
#pragma once

#include <cstdint>
#include <string>

namespace fw {

// The text of one socket error number; "unknown error code : N" for a
// number without one.
std::string SocketErrorText(int32_t code);

// "<prefix><code> <text>": how a failed socket call is written to LastError.
std::string SocketErrorLine(const std::string& prefix, int32_t code);

}  // namespace fw
