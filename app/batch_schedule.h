// Several routers upgraded by one command: which router starts next, how
// many run at once, when to stop starting, and what the batch came to. Pure
// bookkeeping; the processes are started elsewhere (batch_runner.h).
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace fw {

enum class BatchState { Waiting, Running, Succeeded, Failed, Cancelled, NotStarted };

// The word for a state in lines and JSON ("waiting", "succeeded", ...).
const char* BatchStateName(BatchState s);

struct BatchSummary {
    int succeeded = 0;
    int failed = 0;
    int cancelled = 0;   // ended by the batch's cancel
    int notStarted = 0;  // never started: a cancel, or too many failures
    bool stoppedByFailures = false;
    bool cancelledByUser = false;
    // 0 when every router succeeded; 1 otherwise (a router that failed,
    // was cancelled or never started), as a single run that did not succeed.
    int exitStatus = 0;
};

class BatchSchedule {
  public:
    // `parallel`: at most that many running (at least 1). `maxFail`: no
    // router starts once that many have failed; 0 for no limit.
    BatchSchedule(size_t routers, int parallel, int maxFail);

    // The router to start now, marked running, or nothing: all the slots
    // are taken, the failures reached their limit, the batch was cancelled
    // or no router waits. Routers start in their order.
    std::optional<size_t> next();
    // A running router ended.
    void finished(size_t router, bool succeeded);
    // No router starts any more; those running end as cancelled.
    void cancel();

    // Nothing runs and nothing will start.
    bool done() const;
    size_t running() const { return running_; }
    // A router still waiting once done() reads as not started.
    BatchState state(size_t router) const;
    size_t size() const { return states_.size(); }
    // Once done(), the waiting routers count as not started.
    BatchSummary summary() const;

  private:
    bool stopped() const;

    std::vector<BatchState> states_;
    size_t parallel_;
    int maxFail_;
    size_t running_ = 0;
    int failed_ = 0;
    bool cancelled_ = false;
};

}  // namespace fw
