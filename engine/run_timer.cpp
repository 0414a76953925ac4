// The one-second stop timer: the start of an automatic upgrade and of a ROM
// download, and the watchdog of a running transfer; and the ends of the
// TFTP upgrade and of the ROM read over FTP.
#include <QTimer>

#include "engine/rom_numbers.h"
#include "engine/upgrade_run.h"
#include "ftp/ftp_transport.h"
#include "platform/rom_file.h"
#include "tftp/tftp_upgrade.h"

namespace fw {

void UpgradeRun::autoStart() {
    timer_->stop();
    settings.AutoRun = false;
    settings.PutRequested = false;
    emit startDue(Operation::Upgrade);
}

void UpgradeRun::watchdogTick() {
    // The router reboots after TFTP: that wait has its own bound.
    if (!IsTransfer(phase_)) return;
    if (watchdog_.tick(settings.StopLimit) == WatchdogEvent::Stalled) {
        stalled();
        return;
    }
    host_.log().append("StopCounter : " + std::to_string(watchdog_.elapsed()));
}

void UpgradeRun::stalled() {
    // A message stands in its transfer's place.
    const RunPhase stalledIn = phase_ == RunPhase::Message ? messageFrom_ : phase_;
    // The job stops before its box: nothing it does afterwards is shown.
    cancelledBytes_.store(0);
    stopJobs();
    // TFTP counts what the router acknowledged before it fell silent.
    if (stalledIn == RunPhase::Tftp) outcome_.bytes = cancelledBytes_.exchange(0);
    outcome_.transferMoved = watchdog_.movedSinceReset();
    finish(OutcomeKind::Stalled,
           "no progress for " + std::to_string(watchdog_.elapsed()) + " seconds");
    host_.progress().showFailure();
    const char* text = "Upgrade Abnormal Terminate and Please ReRun the program to ReUpgrade";
    Dialogs& boxes = host_.dialogs();  // the run's own are silent once it is cancelled
    // The plain transfer waits for each answer without resending: say what would.
    if (stalledIn == RunPhase::Tftp && !settings.Tftp.resends())
        host_.log().append(
            "TFTP stalled without resends: --tftp-retries N sends a block that gets no answer "
            "again, N times");
    if (stalledIn == RunPhase::Tftp)
        boxes.messageBox(
            "Recover Not Complete. Please Power OFF and Power ON the router then "
            "execution program again !!",
            "TFTP Upgrade Failure", Buttons::Ok, Icon::None);
    if (stalledIn == RunPhase::Http)
        boxes.messageBox(text, "HTTP Upgrade Failure", Buttons::Ok, Icon::None);
    if (stalledIn == RunPhase::Ftp)
        boxes.messageBox(text, "FTP Upgrade Failure", Buttons::Ok, Icon::None);
    terminate();
}

void UpgradeRun::tftpEnded(const TransportResult& r) {
    timer_->stop();
    if (r.status == TransportStatus::Cancelled) return;
    inHand_.lastResult = r;
    if (r.ok()) {
        inHand_.sentSections = r.upgradedSections;
        outcome_.transferOk = true;
        tftpComplete();
        return;
    }
    host_.progress().showFailure();
    tellOutcome("TFTP", inHand_.lastResult, false);
    // The failure's words are ours (the log's), not a verdict of the router.
    TransportResult ended = r;
    ended.lastError.clear();
    finish(OutcomeKind::TransferFailed, r.lastError, &ended);
    if (settings.Interactive)
        dialogs_->messageBox("Incorrect upgrade file. Please check again!", "Warning", Buttons::Yes,
                             Icon::Warning);
}

void UpgradeRun::tftpComplete() {
    const bool matched =
        !(settings.SectionCheck && inHand_.sentSections != settings.PackageSections);
    if (!matched) host_.progress().showFailure();
    if (settings.Interactive && !settings.FactoryRelease)
        dialogs_->messageBox("Recover Complete !", "Recover Success", Buttons::Ok, Icon::None);
    host_.log().append("TFTP upgrade section :" + inHand_.sentSections);
    tellOutcome("TFTP", inHand_.lastResult, matched);
    finish(matched ? OutcomeKind::Success : OutcomeKind::TransferFailed,
           matched ? "Recover Complete !" : "a section of the package was not sent",
           &inHand_.lastResult);
    if (!matched)
        dialogs_->messageBox("Upgrade Not complete, please click Upgrade button again !",
                             "Upgrade Again", Buttons::Ok, Icon::None);
}

// The range and the output file are good.
bool UpgradeRun::romChecks(std::string* problem) {
    LogPane& log = host_.log();
    const RomRange range = CheckRomRange(settings.Rom.RomStart, settings.Rom.RomLength);
    const std::string noFile = range.problem.empty() ? RomOutputProblem(settings.Rom.FileName) : "";
    if (!range.problem.empty() || !noFile.empty()) {
        *problem = range.problem.empty() ? noFile : range.problem;
        log.append(*problem);
        dialogs_->messageBox("HTTP Get ROM Error", "Failure", Buttons::Ok, Icon::None);
        if (!noFile.empty()) log.append("ROM file create error");
        finish(range.problem.empty() ? OutcomeKind::LocalError : OutcomeKind::RefusedInput,
               *problem);
        return false;
    }
    inHand_.romJob.start = range.start;
    inHand_.romJob.length = range.length;
    return true;
}

void UpgradeRun::romDownload() {
    timer_->stop();
    settings.RomMode = false;
    settings.operation = Operation::Get;
    requested_ = true;
    cancelled_ = false;
    enter(RunPhase::Checking);
    beginOutcome();
    if (settings.DryRun) return refuseRomDryRun();
    inHand_.romJob = RomJob{};
    inHand_.romJob.routerAddress = request_.address;
    // Nothing is sent until the range and the output file are known to be
    // good and the router answers.
    std::string problem;
    if (!romChecks(&problem)) return;
    outcome_.step = RunStep::Router;
    startEcho(inHand_.romJob.routerAddress);
}

void UpgradeRun::startRomRead() {
    inHand_.romJob.outputPath = settings.Rom.FileName;
    inHand_.romJob.password = request_.password;
    host_.log().append("Try FTP Get Method first...");
    enter(RunPhase::RomFtp);
    if (!jobs_.romFtp) {
        romFtpDone(TransportResult{});
        return;
    }
    RomJob ftpJob = inHand_.romJob;
    ftpJob.port = settings.FtpPort;
    jobs_.romFtp->start(ftpJob, report(), deliverTo(Transport::RomFtp));
}

void UpgradeRun::romFtpDone(const TransportResult& r) {
    if (cancelled_ || r.status == TransportStatus::Cancelled) return;
    LogPane& log = host_.log();
    if (r.ok()) {
        log.append("Get ROM data success");
        tellRomOutcome("FTP", true);
        finish(OutcomeKind::Success, "Get ROM data success", nullptr);
    } else if (r.status == TransportStatus::PasswordRefused) {
        tellRomOutcome("FTP", false);
        finish(OutcomeKind::PasswordRefused, r.lastError);
        dialogs_->messageBox("Password error. Please check again.", "Failure", Buttons::Ok,
                             Icon::None);
    } else if (r.status == TransportStatus::GaveUp) {
        log.append(r.lastError);
        tellRomOutcome("FTP", false);
        finish(OutcomeKind::TransferFailed, r.lastError);
    } else {
        if (jobs_.romFtp) log.append(r.lastError);
        log.append("Try to use HTTP Get method.");
        romOverHttp();
    }
}

}  // namespace fw
