#include "engine/watchdog.h"

namespace fw {

bool IsCompletionCode(uint16_t v) {
    return v == kHttpSucceeded || v == kHttpFailed || v == kHttpWorkerDone ||
           v == kCodeTftpComplete || v == kCodeTftpAllSent || v == kCodeTftpFailed;
}

WatchdogEvent Watchdog::tick(uint16_t stopLimit) {
    uint16_t v = counter_.load();
    for (;;) {
        uint32_t elapsed = elapsed_;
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
                    elapsed = v;  // a reset (0) or a count set by someone else
            }
        }
        ++elapsed;
        // Store the count where others can see it, but never as a code value
        // (nor 0, which means progress).
        uint16_t shown = elapsed > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(elapsed);
        while (shown == 0 || IsCompletionCode(shown)) ++shown;
        // The HTTP worker writes from its own thread: a code or a reset it
        // left since the load is looked at, never overwritten by the count.
        if (counter_.compare_exchange_strong(v, shown)) {
            elapsed_ = elapsed;
            stored_ = shown;
            storedValid_ = true;
            return elapsed_ >= stopLimit ? WatchdogEvent::Stalled : WatchdogEvent::Counted;
        }
        storedValid_ = false;
    }
}

}  // namespace fw
