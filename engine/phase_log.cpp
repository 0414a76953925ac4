/*
 * Keeps an ordered list of phase starts on the steady clock under one mutex, so any thread may
 * call enter, and spans derives each duration from consecutive starts.
 */
#include "engine/phase_log.h"

#include <chrono>

namespace fw {

int64_t PhaseLog::NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void PhaseLog::setObserver(Observer observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

void PhaseLog::enter(const std::string& phase) {
    const int64_t now = NowMs();
    Observer observer;
    {
        std::lock_guard lock(mutex_);
        if (!entries_.empty() && entries_.back().phase == phase) return;
        entries_.push_back({phase, now});
        // Copied under the lock, so the call below cannot race with a concurrent setObserver
        // replacing the stored observer.
        observer = observer_;
    }
    // Outside the lock: the observer may write, and writing may wait.
    if (observer) observer(phase, now);
}

std::vector<PhaseSpan> PhaseLog::spans() const {
    const int64_t now = NowMs();
    std::lock_guard lock(mutex_);
    std::vector<PhaseSpan> out;
    for (size_t i = 0; i < entries_.size(); ++i) {
        // Each phase ends where the next begins: starts at 100 and 250 with now at 400 give
        // durations of 150 and 150.
        const int64_t end = i + 1 < entries_.size() ? entries_[i + 1].startMs : now;
        out.push_back({entries_[i].phase, end - entries_[i].startMs});
    }
    return out;
}

}  // namespace fw
