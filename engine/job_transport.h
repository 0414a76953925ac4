// The one contract every transport answers through, for an upgrade and for
// a ROM read alike: start a job, cancel it, and hear of its end once. The
// run holds one per method; tests put a fake in their place.
#pragma once

#include "transport/transport_job.h"

namespace fw {

template <typename Job>
class TransportFor {
  public:
    virtual ~TransportFor() = default;
    // Starts one job. `done` is called exactly once, on the window's thread;
    // the report's seams stay valid until then. (The program's transports
    // keep this through OnceJobs, engine/job_contract.h.)
    virtual void start(const Job& job, const Report& report, JobDone done) = 0;
    // The job stops where it is: `done` has been called by the time this
    // returns (Cancelled, unless the job had ended), and the job touches
    // nothing handed to it afterwards.
    virtual void cancel() = 0;
    virtual bool running() const = 0;
};

using JobTransport = TransportFor<UpgradeJob>;
using RomTransport = TransportFor<RomJob>;

}  // namespace fw
