// The contract every job of the program keeps, whatever its transport does
// underneath: `done` is called exactly once for each start, on the window's
// thread: with the job's end, or, once cancel() has come first, with
// Cancelled (TFTP's own cancelled result, with what the router acknowledged,
// when it gives one). Nothing is heard of a job after its one end.
#pragma once

#include <memory>
#include <utility>

#include "engine/job_transport.h"

namespace fw {

template <typename Job>
class OnceJobs : public TransportFor<Job> {
  public:
    explicit OnceJobs(std::unique_ptr<TransportFor<Job>> inner) : inner_(std::move(inner)) {}

    void start(const Job& job, const Report& report, JobDone done) override {
        auto end = std::make_shared<End>();
        end->done = std::move(done);
        inHand_ = end;
        inner_->start(job, report, [end](const TransportResult& r) { Deliver(*end, r); });
    }
    void cancel() override {
        const std::shared_ptr<End> end = std::exchange(inHand_, nullptr);
        inner_->cancel();  // a transport that ends at once says so here
        if (!end) return;
        TransportResult r;
        r.status = TransportStatus::Cancelled;
        r.lastError = "cancelled";
        Deliver(*end, r);  // a late word from the transport goes nowhere after this
    }
    bool running() const override { return inner_->running(); }

  private:
    struct End {
        JobDone done;
        bool delivered = false;
    };
    static void Deliver(End& end, const TransportResult& r) {
        if (end.delivered || !end.done) return;
        end.delivered = true;
        JobDone done = std::move(end.done);
        done(r);
    }

    std::unique_ptr<TransportFor<Job>> inner_;
    std::shared_ptr<End> inHand_;
};

template <typename Job, typename Inner, typename... Args>
std::unique_ptr<TransportFor<Job>> MakeOnce(Args&&... args) {
    return std::make_unique<OnceJobs<Job>>(std::make_unique<Inner>(std::forward<Args>(args)...));
}

}  // namespace fw
