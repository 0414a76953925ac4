// The one-second stop timer: the ROM download, the start of an automatic
// upgrade, and the watchdog of a running upgrade.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <QEventLoop>
#include "app/http_thread.h"
#include "app/rom_numbers.h"
#include "app/upgrade_form.h"
#include "discovery/refresh_form.h"

#include "ftp/ftp_transport.h"
#include "http/get_rom.h"
#include "net/http_tool.h"
#include "package/hint_form.h"
#include "tftp/tftp_form.h"

namespace fw {

// Each tick does one of three jobs. In ROM mode it runs the download. On an automatic start it
// runs once and stops the timer. Otherwise it passes the tick to the watchdog and acts on the
// event it returns. Every branch ends with the unattended check.
void TUpgradeForm1::StopTimerTimer() {
    if (RomMode) {
        RomDownload();
    } else if (AutoRun) {
        StopTimer->stop();
        AutoRun = false;
        PutRequested = false;
        // An empty IP box means no router is chosen yet, so the list is refreshed and a selection
        // made; Upgrade runs only when HaveFiles is 1.
        if (IPComBox->currentText().isEmpty()) {
            IPReFreshClick();
            IPComBoxChange();
        } else if (HaveFiles == 1) {
            UpgradeClick();
        }
    } else {
        switch (watchdog_.tick(StopLimit)) {
            case WatchdogEvent::HttpWorkerDone:
                StopTimer->stop();
                FinishHttpWorker();
                // HTTP success needs both state 122, which the worker sets on success, and
                // matching sections from CompletionCheck.
                runSucceeded_ = UpgradeState == 122 && sectionsMatched_;
                log().append("HTTP upgrade section :" + SentSections);
                if (!Interactive) ExitClick();
                break;
            case WatchdogEvent::Wait:
                break;
            case WatchdogEvent::TftpFailed:
                StopTimer->stop();
                if (!Interactive)
                    ExitClick();
                else
                    dialogs().messageBox("Incorrect upgrade file. Please check again!", "Warning",
                                         Buttons::Yes, Icon::Warning);
                break;
            case WatchdogEvent::TftpComplete:
                TftpComplete();
                break;
            case WatchdogEvent::Counted:
                log().append("StopCounter : " + std::to_string(watchdog_.elapsed()));
                break;
            // The box shown depends on the state: 11 for TFTP, 121 for HTTP (its worker is also
            // asked to stop) and 131 for FTP. Any other state terminates with no box.
            case WatchdogEvent::Stalled: {
                StopTimer->stop();
                const uint16_t state = UpgradeState;
                const char* text =
                    "Upgrade Abnormal Terminate and Please ReRun the program to ReUpgrade";
                if (state == 11)
                    dialogs().messageBox(
                        "Recover Not Complete. Please Power OFF and Power ON the router then "
                        "execution program again !!",
                        "TFTP Upgrade Failure", Buttons::Ok, Icon::None);
                if (state == 121) {
                    if (httpThread_) httpThread_->requestInterruption();
                    dialogs().messageBox(text, "HTTP Upgrade Failure", Buttons::Ok, Icon::None);
                }
                if (state == 131)
                    dialogs().messageBox(text, "FTP Upgrade Failure", Buttons::Ok, Icon::None);
                Terminate();
                break;
            }
        }
    }
    // Runs after every tick, so an unattended run ends at the first tick where it would wait for a
    // user.
    EndIfUnattended();
}

// Runs once: the timer is stopped and RomMode cleared first, so a later tick cannot start it
// again. FTP is tried first; a code of 1 is success, -2 a wrong password, -3 an error that is only
// logged, and any other code falls back to HTTP.
void TUpgradeForm1::RomDownload() {
    StopTimer->stop();
    Upgrade->setEnabled(false);
    RomMode = false;
    runRequested_ = true;
    if (Flags & kFlagShowLog) {
        LayoutMode(6);
        LogShown = true;
        ListDetail = 222;
    }
    const std::string address = SelectedAddress();
    if (!refresh_ || !refresh_->echo().Echo(address)) {
        log().append("Unconnect to router : " + address);
        dialogs().messageBox("Unconnect to router", "Router connection failure", Buttons::Ok,
                             Icon::None);
        return;
    }
    uint32_t start = ReadRomNumber(Settings.RomStart);
    uint32_t length = ReadRomNumber(Settings.RomLength);
    log().append("Try FTP Get Method first...");
    const std::string password = PasswordComBox->text().toStdString();
    RomJob job;
    job.routerAddress = address;
    job.password = password;
    job.start = start;
    job.length = length;
    job.outputPath = Settings.FileName;
    Report report{log(), status(), progress(), dialogs(), MessageWindowPresenter()};
    const TransportResult ftpResult =
        WaitForFtp([&](JobDone done) { ftp_->startRomRead(job, report, std::move(done)); });
    const int32_t r = ftpResult.code;
    // Terminate came during the nested FTP wait and the window is already closing, so nothing more
    // is shown.
    if (terminating_) return;
    if (r == 1) {
        log().append("Get ROM data success");
        runSucceeded_ = true;
        // When the log is on screen, the window stays open so that the user can read it.
        if (!LogShown) CloseWindow();
    } else if (r == -2) {
        dialogs().messageBox("Password error. Please check again.", "Failure", Buttons::Ok,
                             Icon::None);
        CloseWindow();
    } else if (r == -3) {
        log().append(ftpResult.lastError);
        if (!LogShown) CloseWindow();
    } else {
        // Without ftp_ there is no FTP error to log before HTTP is tried.
        if (ftp_) log().append(ftpResult.lastError);
        log().append("Try to use HTTP Get method.");
        start = ReadRomNumber(Settings.RomStart);
        length = ReadRomNumber(Settings.RomLength);
        THttpTool client;
        try {
            if (GetRom(client, log(), status(), progress(), address, WebPort, Settings.FileName,
                       password, static_cast<int32_t>(start), static_cast<int32_t>(length)) < 0) {
                dialogs().messageBox("HTTP Get ROM Error", "Failure", Buttons::Ok, Icon::None);
                log().append(client.LastError);
            } else {
                runSucceeded_ = true;
            }
        } catch (const std::exception& e) {
            log().append(e.what());
        }
        CloseWindow();
    }
}

// Matched means section checking is off or the sent sections equal the package's. An unattended
// run exits here; an interactive one refreshes the list for the next router.
void TUpgradeForm1::TftpComplete() {
    StopTimer->stop();
    SentSections = TftpUpgradedSections();
    const bool matched = !(SectionCheck && SentSections != PackageSections);
    runSucceeded_ = matched;
    if (Interactive && !FactoryRelease)
        dialogs().messageBox("Recover Complete !", "Recover Success", Buttons::Ok, Icon::None);
    log().append("TFTP upgrade section :" + SentSections);
    if (!matched)
        dialogs().messageBox("Upgrade Not complete, please click Upgrade button again !",
                             "Upgrade Again", Buttons::Ok, Icon::None);
    if (!Interactive) {
        ExitClick();
        return;
    }
    IPReFreshClick();
    IPComBoxChange();
}

void TUpgradeForm1::CloseWindow() {
    exitRequested_ = true;
    close();
}

// terminating_ makes a repeat call a no-op. Nested waits are cancelled first, and the close is
// deferred to the main loop so that they can unwind before the window goes.
void TUpgradeForm1::Terminate() {
    if (terminating_) return;
    terminating_ = true;
    StopTimer->stop();
    // Whatever waits inside a nested loop gives up and returns first; the
    // window closes once control is back in the main loop.
    CloseMessageWindows();
    if (ftp_) ftp_->cancel();
    if (ftpWait_) ftpWait_->quit();
    if (tftp_) tftp_->Cancel();
    if (httpThread_) httpThread_->requestInterruption();
    QTimer::singleShot(0, this, [this] { CloseWindow(); });
}

// A run in state 11, 121 or 131 still has a transport working and the watchdog will settle it, and
// an active timer still has ticks to deliver, so neither ends here.
void TUpgradeForm1::EndIfUnattended() {
    // Nobody can take over an unattended run: where the window would now
    // wait for the user, it ends as Exit would.
    if (!automation_.headless() || terminating_ || !isVisible() || StopTimer->isActive()) return;
    const uint16_t state = UpgradeState;
    if (state == 11 || state == 121 || state == 131) return;
    ExitClick();
}

}  // namespace fw
