// The HTTP upgrade: every image the selection rule picks for this router,
// back to back in one multipart POST to the router's upgrade page, then the
// router's verdict from the same connection. Runs on the upgrade worker
// thread and reports only through the seams, which must be safe to call
// from there.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "net/http_client.h"
#include "package/message_entry.h"
#include "package/package_table.h"
#include "platform/ui_seams.h"
#include "transport/transport_job.h"

namespace fw {

inline constexpr uint16_t kHttpPort = 80;
// The pause between the last image and reading the verdict.
inline constexpr std::chrono::milliseconds kVerdictPause{300};

// The knobs tests turn: socket time-outs and the pause before the verdict.
struct HttpUpgradeOptions {
    NetLimits limits;
    std::chrono::milliseconds verdictPause = kVerdictPause;
};

// How an upload ended, from its plain status (Ok, Failed, Cancelled): a
// failure after images went, with the router's own words, is the image
// refused.
TransportStatus HttpUpgradeStatus(const TransportResult& r);

// Posts the job's images to job.routerAddress:job.port (0: 80). Ends Ok when
// the router reported success, Cancelled when the report's cancel flag was
// seen between images, ImageRefused when every image went and the router
// refused them in its own words, Failed otherwise; lastError holds the text
// to show, upgradedSections the section letters of the images sent,
// filesSent their count and bytesSent the counted upload length.
// report.moved() is called after each image so the watchdog times each
// image, not the whole upload. A message file the rule stops at goes to
// report.showMessage while this thread waits for its `resume` (or the
// cancel source, limits.cancelFd, which ends the upload Cancelled).
TransportResult HttpUpgrade(const UpgradeJob& job, const Report& report,
                            const HttpUpgradeOptions& options = {});

}  // namespace fw
