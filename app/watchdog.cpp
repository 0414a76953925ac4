#include "app/watchdog.h"

namespace fw {

bool IsCompletionCode(uint16_t v) {
    return v == kHttpSucceeded || v == kHttpFailed || v == kHttpWorkerDone ||
           v == kCodeTftpComplete || v == kCodeTftpAllSent || v == kCodeTftpFailed;
}

WatchdogEvent Watchdog::tick(uint16_t stopLimit) {
    const uint16_t v = counter_.load();
    if (!storedValid_ || v != stored_) {
        storedValid_ = false;
        switch (v) {
            case kHttpWorkerDone:
                return WatchdogEvent::HttpWorkerDone;
            case kHttpSucceeded:
            case kHttpFailed:
            case kCodeTftpAllSent:
                return WatchdogEvent::Wait;
            case kCodeTftpFailed:
                return WatchdogEvent::TftpFailed;
            case kCodeTftpComplete:
                return WatchdogEvent::TftpComplete;
            default:
                elapsed_ = v;  // a reset (0) or a count set by someone else
        }
    }
    ++elapsed_;
    // Store the count where others can see it, but never as a code value
    // (nor 0, which means progress).
    uint16_t shown = elapsed_ > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(elapsed_);
    while (shown == 0 || IsCompletionCode(shown)) ++shown;
    counter_.store(shown);
    stored_ = shown;
    storedValid_ = true;
    return elapsed_ >= stopLimit ? WatchdogEvent::Stalled : WatchdogEvent::Counted;
}

}  // namespace fw
