// The one-second stop timer: the ROM download, the start of an automatic
// upgrade, and the watchdog of a running upgrade.
#include <QTimer>
#include <exception>

#include "app/http_worker.h"
#include "app/outcome_details.h"
#include "app/rom_numbers.h"
#include "app/upgrade_run.h"
#include "ftp/ftp_transport.h"
#include "http/get_rom.h"
#include "platform/rom_file.h"
#include "tftp/tftp_upgrade.h"

namespace fw {

void UpgradeRun::tick() {
    // ROM mode and auto-start each clear their own flag, so they act on one tick only; later ticks
    // fall through to the watchdog. runSettled follows every path.
    if (settings.RomMode) {
        romDownload();
    } else if (settings.AutoRun) {
        autoStart();
    } else {
        watchdogTick();
    }
    host_.runSettled();
}

void UpgradeRun::autoStart() {
    // Stops the timer and clears both flags so the automatic start happens once. With no router
    // chosen it searches instead; with a router but HaveFiles not 1, nothing starts.
    timer_->stop();
    settings.AutoRun = false;
    settings.PutRequested = false;
    if (host_.routerAddress().empty()) {
        host_.refreshAndSelect();
    } else if (settings.HaveFiles == 1) {
        upgrade();
    }
}

void UpgradeRun::watchdogTick() {
    LogPane& log = host_.log();
    switch (watchdog_.tick(settings.StopLimit)) {
        case WatchdogEvent::HttpWorkerDone:
            timer_->stop();
            // When finishWorker yields nothing, lastResult_ and sentSections_ keep their earlier
            // values.
            if (const std::optional<HttpWorker::Outcome> o = finishWorker()) {
                lastResult_ = o->result;
                if (o->result.ok()) sentSections_ = o->result.upgradedSections;
            }
            // HTTP success needs both the HttpDone state and matched sections.
            succeeded_ = state() == UpgradeState::HttpDone && sectionsMatched_;
            log.append("HTTP upgrade section :" + sentSections_);
            tellOutcome("HTTP", lastResult_, succeeded_);
            // Unattended runs exit as soon as any transfer ends; interactive ones stay open.
            if (!settings.Interactive) host_.exitAction();
            break;
        case WatchdogEvent::Wait:
            break;
        case WatchdogEvent::TftpFailed:
            timer_->stop();
            host_.progress().showFailure();
            tellOutcome("TFTP", lastResult_, false);
            if (!settings.Interactive)
                host_.exitAction();
            else
                dialogs_->messageBox("Incorrect upgrade file. Please check again!", "Warning",
                                     Buttons::Yes, Icon::Warning);
            break;
        case WatchdogEvent::TftpComplete:
            tftpComplete();
            break;
        case WatchdogEvent::Counted:
            log.append("StopCounter : " + std::to_string(watchdog_.elapsed()));
            break;
        case WatchdogEvent::Stalled:
            stalled();
            break;
    }
}

void UpgradeRun::stalled() {
    // The Stalled outcome is recorded before any box is shown. The HTTP worker is asked to stop
    // before its box appears, and terminate comes last whatever the state.
    timer_->stop();
    endWith(OutcomeKind::Stalled,
            "no progress for " + std::to_string(watchdog_.elapsed()) + " seconds");
    host_.progress().showFailure();
    const UpgradeState st = state();
    const char* text = "Upgrade Abnormal Terminate and Please ReRun the program to ReUpgrade";
    if (st == UpgradeState::TftpRunning)
        dialogs_->messageBox(
            "Recover Not Complete. Please Power OFF and Power ON the router then "
            "execution program again !!",
            "TFTP Upgrade Failure", Buttons::Ok, Icon::None);
    if (st == UpgradeState::HttpRunning) {
        if (worker_) worker_->requestInterruption();
        dialogs_->messageBox(text, "HTTP Upgrade Failure", Buttons::Ok, Icon::None);
    }
    if (st == UpgradeState::FtpRunning)
        dialogs_->messageBox(text, "FTP Upgrade Failure", Buttons::Ok, Icon::None);
    terminate();
}

void UpgradeRun::tftpComplete() {
    timer_->stop();
    // Matched unless the section check is on and the sections differ. For example, sending "AB" to
    // a package listing "AC" fails, but only with SectionCheck set.
    const bool matched = !(settings.SectionCheck && sentSections_ != settings.PackageSections);
    succeeded_ = matched;
    if (!matched) host_.progress().showFailure();
    if (settings.Interactive && !settings.FactoryRelease)
        dialogs_->messageBox("Recover Complete !", "Recover Success", Buttons::Ok, Icon::None);
    host_.log().append("TFTP upgrade section :" + sentSections_);
    tellOutcome("TFTP", lastResult_, matched);
    if (!matched)
        dialogs_->messageBox("Upgrade Not complete, please click Upgrade button again !",
                             "Upgrade Again", Buttons::Ok, Icon::None);
    // Unattended runs exit here; interactive ones search again and reselect the router.
    if (!settings.Interactive) {
        host_.exitAction();
        return;
    }
    host_.refreshAndSelect();
}

void UpgradeRun::romDownload() {
    timer_->stop();
    host_.setUpgradeEnabled(false);
    // Cleared at once so that later ticks do not start a second download; outcome_ is reset so
    // that only this download is told.
    settings.RomMode = false;
    requested_ = true;
    cancelled_ = false;
    if (settings.Flags & kFlagShowLog) host_.showLog();
    LogPane& log = host_.log();
    RomJob job;
    job.routerAddress = host_.routerAddress();
    outcome_ = RunOutcome{};
    hasOutcome_ = false;
    outcome_.rom = true;
    outcome_.router = job.routerAddress;
    // Nothing is sent until the range and the output file are known to be good.
    const RomRange range = CheckRomRange(settings.Rom.RomStart, settings.Rom.RomLength);
    // The output file is checked only when the range is good, so at most one problem is reported.
    const std::string noFile = range.problem.empty() ? RomOutputProblem(settings.Rom.FileName) : "";
    if (!range.problem.empty() || !noFile.empty()) {
        log.append(range.problem.empty() ? noFile : range.problem);
        // A bad range counts as refused input; a bad output file counts as a local error.
        endWith(range.problem.empty() ? OutcomeKind::LocalError : OutcomeKind::RefusedInput,
                range.problem.empty() ? noFile : range.problem);
        dialogs_->messageBox("HTTP Get ROM Error", "Failure", Buttons::Ok, Icon::None);
        if (!noFile.empty()) log.append("ROM file create error");
        host_.closeWindow();
        return;
    }
    // The router must answer before anything is sent. In that case the window stays open instead
    // of closing.
    if (!host_.routerAnswers(job.routerAddress)) {
        endWith(OutcomeKind::NotAnswering, "Unconnect to router : " + job.routerAddress);
        log.append("Unconnect to router : " + job.routerAddress);
        dialogs_->messageBox("Unconnect to router", "Router connection failure", Buttons::Ok,
                             Icon::None);
        return;
    }
    job.start = range.start;
    job.length = range.length;
    job.outputPath = settings.Rom.FileName;
    job.password = host_.password();
    log.append("Try FTP Get Method first...");
    phases_.enter("rom_ftp");
    noteMethod("FTP");
    // job is captured by copy for the HTTP fallback. Code 1 is success; the password and other FTP
    // failures end the download; any other code falls through to HTTP. A cancelled run ignores the
    // result.
    auto done = [this, job](const TransportResult& r) {
        ftpBusy_ = false;
        if (cancelled_ || r.code == kCancelled) return;
        LogPane& log = host_.log();
        if (r.code == 1) {
            log.append("Get ROM data success");
            succeeded_ = true;
            tellRomOutcome("FTP", job, true);
            if (!host_.logShown()) host_.closeWindow();
        } else if (r.code == kFtpPasswordRefused) {
            outcome_.reason = r.lastError;
            tellRomOutcome("FTP", job, false, OutcomeKind::PasswordRefused);
            dialogs_->messageBox("Password error. Please check again.", "Failure", Buttons::Ok,
                                 Icon::None);
            host_.closeWindow();
        } else if (r.code == kFtpOtherFailure) {
            log.append(r.lastError);
            outcome_.reason = r.lastError;
            tellRomOutcome("FTP", job, false);
            if (!host_.logShown()) host_.closeWindow();
        } else {
            if (ftp_) log.append(r.lastError);
            log.append("Try to use HTTP Get method.");
            romOverHttp(job);
        }
    };
    if (!ftp_) {
        // Without an FTP transport, a default result goes through the same callback, whose
        // fallback branch then skips logging an FTP error because ftp_ is null.
        done(TransportResult{});
        return;
    }
    RomJob ftpJob = job;
    // Only the FTP copy takes the FTP port; romOverHttp sets the web port on its own copy.
    ftpJob.port = settings.FtpPort;
    ftpBusy_ = true;
    ftp_->startRomRead(std::move(ftpJob), report(), done);
}

void UpgradeRun::romOverHttp(const RomJob& romJob) {
    // The read runs on the worker so the window stays responsive; the
    // outcome is taken back on the window's thread.
    finishWorker();
    // finishWorker above collects any earlier worker before worker_ is replaced.
    phases_.enter("rom_http");
    noteMethod("HTTP");
    romJob_ = romJob;
    romJob_.port = settings.WebPort;
    // The job and report are copied into the worker, so it never touches romJob_. An exception
    // becomes an aborted outcome, and romReadEnded is posted back to the window's thread.
    worker_ = std::make_unique<HttpWorker>([this, job = romJob_, r = report()] {
        HttpWorker::Outcome o;
        try {
            o.result = GetRom(job, r);
        } catch (const std::exception& e) {
            o.aborted = true;
            o.result.lastError = e.what();
        }
        postFromWorker("romReadEnded");
        return o;
    });
    worker_->start();
}

void UpgradeRun::romReadEnded() {
    { std::lock_guard lock(handBack_); }
    const std::optional<HttpWorker::Outcome> o = finishWorker();
    // A missing outcome or a cancelled run tells nothing.
    if (!o || cancelled_) return;
    const TransportResult& result = o->result;
    if (result.code == kCancelled) return;
    if (result.ok()) {
        succeeded_ = true;
    } else if (o->aborted) {
        host_.log().append(result.lastError);
    } else {
        dialogs_->messageBox("HTTP Get ROM Error", "Failure", Buttons::Ok, Icon::None);
        host_.log().append(result.lastError);
    }
    outcome_.reason = result.lastError;
    // A failure is told as LocalError when the read threw, otherwise as TransferFailed. The window
    // closes in every case that is told.
    tellRomOutcome("HTTP", romJob_, result.ok(),
                   o->aborted ? OutcomeKind::LocalError : OutcomeKind::TransferFailed);
    host_.closeWindow();
}

}  // namespace fw
