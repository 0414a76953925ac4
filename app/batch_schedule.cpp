/*
 * Tracks each router of a batch through its states. next() hands out the lowest-index waiting
 * router while fewer than the parallel limit are running and the batch is not stopped. finished()
 * records each outcome. Cancellation or the failure limit stops new starts, while routers already
 * running still finish, and the summary then counts the routers left waiting as not started.
 */
#include "app/batch_schedule.h"

#include <algorithm>

namespace fw {

const char* BatchStateName(BatchState s) {
    switch (s) {
        case BatchState::Waiting:
            return "waiting";
        case BatchState::Running:
            return "running";
        case BatchState::Succeeded:
            return "succeeded";
        case BatchState::Failed:
            return "failed";
        case BatchState::Cancelled:
            return "cancelled";
        case BatchState::NotStarted:
            return "not_started";
    }
    return "waiting";
}

// parallel is clamped to at least 1. A maxFail of 0 or below means no failure limit.
BatchSchedule::BatchSchedule(size_t routers, int parallel, int maxFail)
    : states_(routers, BatchState::Waiting),
      parallel_(static_cast<size_t>(std::max(parallel, 1))),
      maxFail_(std::max(maxFail, 0)) {}

bool BatchSchedule::stopped() const {
    return cancelled_ || (maxFail_ > 0 && failed_ >= maxFail_);
}

std::optional<size_t> BatchSchedule::next() {
    if (stopped() || running_ >= parallel_) return std::nullopt;
    const auto it = std::find(states_.begin(), states_.end(), BatchState::Waiting);
    if (it == states_.end()) return std::nullopt;
    *it = BatchState::Running;
    ++running_;
    return static_cast<size_t>(it - states_.begin());
}

void BatchSchedule::finished(size_t router, bool succeeded) {
    // A router that is not running, or an index out of range, is ignored, so a second report for
    // the same router changes nothing.
    if (router >= states_.size() || states_[router] != BatchState::Running) return;
    --running_;
    if (succeeded) {
        states_[router] = BatchState::Succeeded;
    } else if (cancelled_) {
        states_[router] = BatchState::Cancelled;
    } else {
        states_[router] = BatchState::Failed;
        ++failed_;
    }
}

BatchState BatchSchedule::state(size_t router) const {
    const BatchState s = states_[router];
    // Once the batch is done, waiting routers read as NotStarted. Before that they stay Waiting.
    return s == BatchState::Waiting && done() ? BatchState::NotStarted : s;
}

void BatchSchedule::cancel() {
    cancelled_ = true;
}

bool BatchSchedule::done() const {
    if (running_ > 0) return false;
    return stopped() ||
           std::find(states_.begin(), states_.end(), BatchState::Waiting) == states_.end();
}

BatchSummary BatchSchedule::summary() const {
    BatchSummary s;
    for (BatchState state : states_) {
        switch (state) {
            case BatchState::Succeeded:
                ++s.succeeded;
                break;
            case BatchState::Failed:
                ++s.failed;
                break;
            case BatchState::Cancelled:
                ++s.cancelled;
                break;
            case BatchState::Waiting:
            case BatchState::NotStarted:
                ++s.notStarted;
                break;
            case BatchState::Running:
                break;
        }
    }
    s.cancelledByUser = cancelled_;
    // This is set only if routers were left unstarted. For example, with maxFail 2 and the last
    // router's run giving the second failure, it stays false.
    s.stoppedByFailures = !cancelled_ && maxFail_ > 0 && failed_ >= maxFail_ && s.notStarted > 0;
    // The exit status is 0 only when every router succeeded. Any failure, cancellation or
    // unstarted router gives 1.
    s.exitStatus = s.succeeded == static_cast<int>(states_.size()) ? 0 : 1;
    return s;
}

}  // namespace fw
