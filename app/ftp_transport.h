// The FTP side of a run as the run sees it: an upgrade and a ROM read, each
// ending with a JobDone call, and one call that cancels the job in hand.
#pragma once

#include "package/transport_job.h"

namespace fw {

// Codes of an FTP TransportResult besides 1 (success) and kCancelled.
inline constexpr int32_t kFtpFailed = -1;  // HTTP is tried next
inline constexpr int32_t kFtpPasswordRefused = -2;
inline constexpr int32_t kFtpOtherFailure = -3;  // ROM read: give up
inline constexpr int32_t kFtpImageRefused = -4;  // an image missing or refused ("550")

class FtpTransport {
  public:
    virtual ~FtpTransport() = default;
    // `done` may be called before these return.
    virtual void startUpgrade(const UpgradeJob& job, const Report& report, JobDone done) = 0;
    virtual void startRomRead(const RomJob& job, const Report& report, JobDone done) = 0;
    // The job in hand stops; its `done` is called no more after this returns.
    virtual void cancel() = 0;
};

}  // namespace fw
