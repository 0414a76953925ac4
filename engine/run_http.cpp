// The HTTP jobs of a run, the upgrade and the ROM read, each through its
// transport: its end comes back as a queued JobFinished on the window's
// thread.
#include "engine/upgrade_run.h"

#include <QTimer>

namespace fw {

void UpgradeRun::startHttp() {
    // A dry run or a backup takes over here. backupFirst returns true once it has either started
    // the backup or ended the run. backupDone calls startHttp again with backedUp set, so the
    // second pass goes on to the upload.
    if (settings.DryRun) return dryRun(UpgradeMethod::Http);
    if (backupFirst(UpgradeMethod::Http)) return;
    enter(RunPhase::Http);
    if (!jobs_.http) {
        finish(OutcomeKind::LocalError, "no HTTP transport");
        return;
    }
    UpgradeJob job = inHand_.upgradeJob;
    // The upload uses the HTTP port held for this run, not settings.WebPort as the ROM read does.
    job.port = inHand_.httpPort;
    jobs_.http->start(job, report(), deliverTo(Transport::Http));
}

void UpgradeRun::httpFinished(const TransportResult& result) {
    timer_->stop();
    if (cancelled_ || result.status == TransportStatus::Cancelled) return;
    inHand_.lastResult = result;
    bool succeeded = false;
    if (!result.ok()) {
        host_.progress().showFailure();
        dialogs_->messageBox(result.lastError, "Failure", Buttons::Ok, Icon::None);
    } else {
        inHand_.sentSections = result.upgradedSections;
        // The transfer went through, but only completionCheck on the sections and the verdict
        // makes it a success; otherwise the run ends TransferFailed with transferOk still true.
        succeeded = completionCheck(result.upgradedSections, result.lastError);
        outcome_.transferOk = true;
    }
    host_.status().setText(result.lastError);
    host_.log().append("HTTP upgrade section :" + inHand_.sentSections);
    tellOutcome("HTTP", inHand_.lastResult, succeeded);
    const bool refused = result.status == TransportStatus::ImageRefused;
    // Passing the result records the images, sections and bytes sent in the outcome.
    finish(succeeded ? OutcomeKind::Success
           : refused ? OutcomeKind::ImageRefused
                     : OutcomeKind::TransferFailed,
           result.lastError, &result);
}

void UpgradeRun::romOverHttp() {
    enter(RunPhase::RomHttp);
    if (!jobs_.romHttp) {
        // Without a transport, the job's end is handled at once with a default result.
        romHttpDone(TransportResult{});
        return;
    }
    RomJob job = inHand_.romJob;
    job.port = settings.WebPort;
    jobs_.romHttp->start(job, report(), deliverTo(Transport::RomHttp));
}

void UpgradeRun::romHttpDone(const TransportResult& result) {
    if (cancelled_ || result.status == TransportStatus::Cancelled) return;
    // An aborted read is only logged; other failures also get a box.
    if (result.status == TransportStatus::Aborted) {
        host_.log().append(result.lastError);
    } else if (!result.ok()) {
        dialogs_->messageBox("HTTP Get ROM Error", "Failure", Buttons::Ok, Icon::None);
        host_.log().append(result.lastError);
    }
    tellRomOutcome("HTTP", result.ok());
    const bool isShort = result.status == TransportStatus::ShortData;
    finish(result.ok() ? OutcomeKind::Success
           : isShort   ? OutcomeKind::RomShort
                       : OutcomeKind::TransferFailed,
           result.ok() ? "ROM data saved" : result.lastError);
}

}  // namespace fw
