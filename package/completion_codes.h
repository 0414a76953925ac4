// The completion codes a transport or the HTTP worker leaves in the run's
// stop counter for the stop timer to act on. The counter otherwise holds 0
// (progress) or the seconds counted without progress, never one of these.
#pragma once

#include <cstdint>

namespace fw {

enum class CompletionCode : uint16_t {
    HttpSucceeded = 122,
    HttpFailed = 123,
    HttpWorkerDone = 124,  // the worker has shown its result and ends
    TftpComplete = 1000,   // the router has rebooted
    TftpAllSent = 1001,    // every image is in; the router reboots
    TftpFailed = 1002,
};

inline constexpr uint16_t kCodeTftpComplete = static_cast<uint16_t>(CompletionCode::TftpComplete);
inline constexpr uint16_t kCodeTftpAllSent = static_cast<uint16_t>(CompletionCode::TftpAllSent);
inline constexpr uint16_t kCodeTftpFailed = static_cast<uint16_t>(CompletionCode::TftpFailed);

}  // namespace fw
