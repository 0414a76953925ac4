// The stop timer's watchdog: seconds without progress are counted apart
// from the completion codes that the transports and the HTTP worker leave in
// the shared counter, so a count can never be taken for a code.
#pragma once

#include <atomic>
#include <cstdint>

#include "package/completion_codes.h"

namespace fw {

// Completion codes in the shared counter, as the watchdog compares them.
inline constexpr uint16_t kHttpSucceeded = static_cast<uint16_t>(CompletionCode::HttpSucceeded);
inline constexpr uint16_t kHttpFailed = static_cast<uint16_t>(CompletionCode::HttpFailed);
inline constexpr uint16_t kHttpWorkerDone = static_cast<uint16_t>(CompletionCode::HttpWorkerDone);

bool IsCompletionCode(uint16_t value);

enum class WatchdogEvent {
    HttpWorkerDone,  // 124
    Wait,            // 122, 123, 1001: a result box may be open, or the router reboots
    TftpFailed,      // 1002
    TftpComplete,    // 1000
    Counted,         // one more second without progress, below the limit
    Stalled,         // the limit is reached
};

class Watchdog {
  public:
    explicit Watchdog(std::atomic<uint16_t>& counter) : counter_(counter) {}

    // One tick of the stop timer. The counter's owners write only 0 (progress)
    // and completion codes; what the watchdog stores itself is never a code,
    // so a value it did not store is progress or a code.
    WatchdogEvent tick(uint16_t stopLimit);
    // Seconds counted since the last progress.
    uint32_t elapsed() const { return elapsed_; }

  private:
    std::atomic<uint16_t>& counter_;
    uint32_t elapsed_ = 0;
    uint16_t stored_ = 0;
    bool storedValid_ = false;
};

}  // namespace fw
