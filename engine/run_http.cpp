// The HTTP jobs of a run: the upgrade through its transport, and the ROM
// read on a worker of its own. The worker reads only its own copies; its end
// comes back as a queued JobFinished, and the window's thread takes the
// result from it.
#include "engine/upgrade_run.h"

#include <QTimer>

#include "http/get_rom.h"

namespace fw {

void UpgradeRun::startHttp() {
    if (settings.DryRun) return dryRun(UpgradeMethod::Http);
    enter(RunPhase::Http);
    if (!http_) {
        finish(OutcomeKind::LocalError, "no HTTP transport");
        return;
    }
    UpgradeJob job = upgradeJob_;
    job.port = httpPort_;
    http_->start(job, report(), deliverTo(Transport::Http));
}

void UpgradeRun::httpFinished(const TransportResult& result) {
    timer_->stop();
    if (cancelled_ || result.code == kCancelled) return;
    lastResult_ = result;
    if (!result.ok()) {
        host_.progress().showFailure();
        dialogs_->messageBox(result.lastError, "Failure", Buttons::Ok, Icon::None);
    } else {
        sentSections_ = result.upgradedSections;
        succeeded_ = completionCheck(result.upgradedSections, result.lastError);
        host_.setUpgradeEnabled(true);
    }
    host_.status().setText(result.lastError);
    host_.log().append("HTTP upgrade section :" + sentSections_);
    tellOutcome("HTTP", lastResult_, succeeded_);
    // Every image went and the router said no in its own words.
    const bool refused = !result.ok() && result.filesSent > 0 &&
                         result.lastError != "receive response error in upgrade";
    finish(succeeded_ ? OutcomeKind::Success
           : refused  ? OutcomeKind::ImageRefused
                      : OutcomeKind::TransferFailed,
           result.lastError, &result);
    if (!settings.Interactive) whenSettled([this] { host_.exitAction(); });
}

void UpgradeRun::romOverHttp() {
    // The read runs on a worker so the window stays responsive; the
    // outcome is taken back on the window's thread.
    enter(RunPhase::RomHttp);
    RomJob job = romJob_;
    job.port = settings.WebPort;
    const uint64_t id = nextJob();
    NetLimits limits = RomReadLimits(job.length);
    limits.cancelFd = romWorker_.cancelSource();
    romWorker_.start(
        [job, r = report(), limits] {
            HttpWorker::Outcome o;
            try {
                o.result = GetRom(job, r, limits);
            } catch (const std::exception& e) {
                o.aborted = true;
                o.result.lastError = e.what();
            }
            return o;
        },
        [this, id](const HttpWorker::Outcome& o) {
            RunEvent e(Transport::RomHttp, id, o.result);
            e.aborted = o.aborted;
            QMetaObject::invokeMethod(
                this, [this, e] { handle(e); }, Qt::QueuedConnection);
        });
}

void UpgradeRun::romHttpDone(const TransportResult& result, bool aborted) {
    if (cancelled_ || result.code == kCancelled) return;
    if (result.ok()) {
        succeeded_ = true;
    } else if (aborted) {
        host_.log().append(result.lastError);
    } else {
        dialogs_->messageBox("HTTP Get ROM Error", "Failure", Buttons::Ok, Icon::None);
        host_.log().append(result.lastError);
    }
    tellRomOutcome("HTTP", result.ok());
    const bool isShort = result.lastError.rfind("ROM data short", 0) == 0;
    finish(result.ok() ? OutcomeKind::Success
           : isShort   ? OutcomeKind::RomShort
                       : OutcomeKind::TransferFailed,
           result.ok() ? "ROM data saved" : result.lastError);
    host_.closeWindow();
}

}  // namespace fw
