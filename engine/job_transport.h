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
    // Starts one job. `done` is called exactly once, on the window's thread
    // and from its event loop, unless cancel() came first; the report's seams
    // stay valid until then.
    virtual void start(const Job& job, const Report& report, JobDone done) = 0;
    // The job stops where it is; once this returns it touches nothing handed
    // to it and `done` is not called.
    virtual void cancel() = 0;
    virtual bool running() const = 0;
};

using JobTransport = TransportFor<UpgradeJob>;
using RomTransport = TransportFor<RomJob>;

}  // namespace fw
