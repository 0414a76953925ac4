// The named values of an upgrade run. The numbers are kept: they appear in
// log lines, in packaged settings records and in scripts that read them.
#pragma once

#include <cstdint>

#include "package/completion_codes.h"

namespace fw {

enum class UpgradeState : uint16_t {
    Idle = 0,
    TftpRunning = 11,
    TftpDone = 12,  // every image is in; the router reboots
    TftpFailed = 13,
    HttpRunning = 121,
    HttpDone = 122,
    HttpFailed = 123,
    FtpRunning = 131,
    FtpDone = 132,
};

// The way to the router, as Select finds it and the fallbacks change it.
enum class UpgradeMethod : uint16_t {
    Unknown = 0,
    Tftp = 1,
    Http = 2,
    Ftp = 3,
    HttpAfterFtp = 133,  // FTP failed: HTTP, and old firmware stays HTTP
};

// The packaged method order (MethodOrder in the settings record).
enum class MethodOrder : uint8_t { Default = 0, HttpFirst = 1, FtpFirst = 2, TftpFirst = 3 };

// A transfer is under way: Exit is refused and closing asks first.
inline bool IsRunning(UpgradeState s) {
    return s == UpgradeState::TftpRunning || s == UpgradeState::HttpRunning ||
           s == UpgradeState::FtpRunning;
}
inline bool IsFailed(UpgradeState s) {
    return s == UpgradeState::TftpFailed || s == UpgradeState::HttpFailed;
}

}  // namespace fw
