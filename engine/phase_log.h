// The phases a run goes through, each with the monotonic time it began:
// the result lists them with their durations, and --json reports each
// change as it happens. Safe from any thread (the HTTP worker changes the
// run's state too).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/run_outcome.h"

namespace fw {

class PhaseLog {
  public:
    // Told of every change: the phase entered and its monotonic time (ms).
    using Observer = std::function<void(const std::string& phase, int64_t monotonicMs)>;

    void setObserver(Observer observer);
    // A phase equal to the current one is not entered again.
    void enter(const std::string& phase);
    // Every phase so far with its duration; the current one lasts until now.
    std::vector<PhaseSpan> spans() const;

    static int64_t NowMs();

  private:
    struct Entry {
        std::string phase;
        int64_t startMs;
    };
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    Observer observer_;
};

}  // namespace fw
