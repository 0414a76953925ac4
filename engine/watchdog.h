// The stop timer's watchdog: it counts the seconds a transfer goes without
// progress and says when they reach the limit. Transports say they moved
// from any thread; only the window's thread counts.
#pragma once

#include <atomic>
#include <cstdint>

namespace fw {

enum class WatchdogEvent {
    Counted,  // one more second without progress, below the limit
    Stalled,  // the limit is reached
};

class Watchdog {
  public:
    // The job moved (an image started, data acknowledged); any thread.
    void moved() {
        moved_.store(true);
        movedSinceReset_.store(true);
    }
    // A new transfer starts counting from nothing.
    void reset() {
        moved_.store(false);
        movedSinceReset_.store(false);
        elapsed_ = 0;
    }
    // One tick of the stop timer.
    WatchdogEvent tick(uint32_t stopLimit) {
        if (moved_.exchange(false)) elapsed_ = 0;
        ++elapsed_;
        return elapsed_ >= stopLimit ? WatchdogEvent::Stalled : WatchdogEvent::Counted;
    }
    // Seconds counted since the last progress.
    uint32_t elapsed() const { return elapsed_; }
    // The transfer moved at all since it started: a router that never
    // answered is told apart from one that stopped answering.
    bool movedSinceReset() const { return movedSinceReset_.load(); }

  private:
    std::atomic<bool> moved_{false};
    std::atomic<bool> movedSinceReset_{false};
    uint32_t elapsed_ = 0;
};

}  // namespace fw
