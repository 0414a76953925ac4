// The Upgrade action: router and file checks, the method order, the login
// probe, the transports, and the fallback from FTP to HTTP.
#include <QComboBox>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "app/http_thread.h"
#include "app/login_probe.h"
#include "app/upgrade_form.h"
#include "discovery/refresh_form.h"
#include "ftp/ftp_transport.h"
#include "http/http_upgrade.h"
#include "net/http_tool.h"
#include "package/hint_form.h"

namespace fw {

namespace {

// The same warning is used by the TFTP, HTTP and FTP branches.
constexpr const char* kNoFileText = "Upgrade file Not select, please select a upgrade file !";

}  // namespace

// Checks in order that the selected address is listed, that the router answers and that a package
// is loaded, then tries methods in a loop. The code is 1 for TFTP, 2 for HTTP, 3 for FTP and 133
// for HTTP after a failed FTP. TFTP and HTTP run in the background and finish on watchdog ticks;
// FTP finishes inside this call.
void TUpgradeForm1::UpgradeClick() {
    runRequested_ = true;
    SelectedIP = SelectedAddress();
    const DeviceEntry* found = nullptr;
    // found points into the refresh table's rows; the table must not change while this method uses
    // it.
    if (refresh_) {
        for (int i = 0; i < refresh_->devices.DeviceCount && !found; ++i)
            if (refresh_->devices.row(i).Address == SelectedIP) found = &refresh_->devices.row(i);
    }
    if (!found) {
        log().append("Read Select Router Infomation Error");
        dialogs().messageBox("Please press \"ENTER\" to check router information in select box",
                             "Router information not found", Buttons::Ok, Icon::None);
        Upgrade->setEnabled(false);
        return;
    }
    SelectedInfo = found->Module;
    if (!refresh_->echo().Echo(SelectedIP)) {
        log().append("Unconnect to router : " + SelectedIP);
        dialogs().messageBox("Unconnect to router", "Router connection failure", Buttons::Ok,
                             Icon::None);
        Upgrade->setEnabled(false);
        return;
    }
    progress().setMax(0);
    progress().setPosition(0);
    if (packageTable.Count == 0) {
        dialogs().messageBox("Please select the upgrade file", "upgrade file not found",
                             Buttons::Ok, Icon::None);
        return;
    }
    Upgrade->setEnabled(false);
    // MethodFirst overrides the detected method unless the router is in recovery mode (method 1):
    // order 1 picks HTTP, 2 picks FTP and 3 picks TFTP.
    if (MethodFirst && UpgradeMethod != 1) {
        if (MethodOrder == 1) UpgradeMethod = 2;
        if (MethodOrder == 2) UpgradeMethod = 3;
        if (MethodOrder == 3) UpgradeMethod = 1;
    }
    const bool noFile = HaveFiles == 0 && UpdateFileName->text().isEmpty();
    const std::string password = PasswordComBox->text().toStdString();

    for (bool again = true; again && !terminating_;) {
        again = false;
        // Each attempt restarts the watchdog count from zero.
        stopCounter = 0;
        StopTimer->start();
        switch (UpgradeMethod) {
            case 0:
                StopTimer->stop();
                dialogs().messageBox("Could not detect upgrade method !", "", Buttons::Ok,
                                     Icon::None);
                log().append("Could not detect upgrade method to " + SelectedIP);
                break;
            case 1:
                if (noFile) {
                    dialogs().messageBox(kNoFileText, "Upgrade Warning", Buttons::Ok, Icon::None);
                    break;
                }
                // State 11 tells the watchdog and the unattended check that TFTP is now running.
                UpgradeState = 11;
                log().append("Unsing TFTP upgrade mode to : " + SelectedIP);
                StartTftp();
                break;
            case 2:
            case 133: {
                // The timer is stopped while the login is probed, and restarted after.
                StopTimer->stop();
                try {
                    LoginResult = ProbeLogin(password, SelectedIP, UpgradeMethod, log(), WebPort);
                } catch (const std::exception& e) {
                    dialogs().messageBox(e.what(), "HTTP Upgrade Abnormal Terminate", Buttons::Ok,
                                         Icon::Error);
                    Terminate();
                    return;
                }
                if (LoginResult < 0) {
                    UpgradeState = 123;
                    // A failed probe aborts only a first HTTP attempt. Under 133, the fallback
                    // after FTP, it goes on to HTTP anyway.
                    if (UpgradeMethod == 2) {
                        ReportLoginResult(LoginResult);
                        return;
                    }
                }
                log().append("Clear stopCounter to 0");
                stopCounter = 0;
                StopTimer->start();
                if (MethodFirst && MethodOrder == 1) {
                    UpgradeMethod = 2;
                } else if (UpgradeMethod == 3) {  // old firmware: FTP next
                    again = true;
                    break;
                }
                if (noFile) {
                    dialogs().messageBox(kNoFileText, "Upgrade Warning", Buttons::Ok, Icon::None);
                    break;
                }
                UpgradeState = 121;
                log().append("Unsing HTTP upgrade mode to : " + SelectedIP);
                StartHttpWorker();
                break;
            }
            case 3: {
                log().append("Unsing FTP upgrade mode to : " + SelectedIP);
                if (noFile) {
                    dialogs().messageBox(kNoFileText, "Upgrade Warning", Buttons::Ok, Icon::None);
                    break;
                }
                UpgradeState = 131;
                UpgradeJob job;
                job.package = packageTable;
                job.routerAddress = SelectedIP;
                job.password = password;
                job.romId = SelectedInfo;
                Report report{log(), status(), progress(), dialogs(), MessageWindowPresenter()};
                // Each report of progress resets stopCounter, so a slow transfer that is still
                // moving does not count as stalled.
                report.moved = [this] { stopCounter = 0; };
                // Blocks in a nested event loop until FTP reports back or Terminate quits the
                // loop.
                const TransportResult ftpResult = WaitForFtp(
                    [&](JobDone done) { ftp_->startUpgrade(job, report, std::move(done)); });
                const int32_t r = ftpResult.code;
                StopTimer->stop();
                if (terminating_) return;
                if (r >= 0) {
                    UpgradeState = 132;
                    log().append("Unsing FTP upgrade to : " + SelectedIP + " success");
                    SentSections = ftpResult.upgradedSections;
                    log().append("FTP upgrade section :" + SentSections);
                    CompletionCheck(ftpResult.lastError);
                    runSucceeded_ = sectionsMatched_;
                    Upgrade->setEnabled(true);
                } else if (r == -2 || r == -4) {
                    // Nothing runs any more: Exit and the close query must not
                    // take the refused login for an upgrade in progress.
                    UpgradeState = 0;
                    dialogs().messageBox(ftpResult.lastError, "Authentication Failed", Buttons::Ok,
                                         Icon::None);
                    return;
                } else {
                    log().append("Unsing FTP upgrade mode fail : " + SelectedIP);
                    log().append(ftpResult.lastError);
                    // A failed FTP upgrade goes round again as 133, the HTTP fallback. For
                    // example, FTP fails, 133 probes the login, and the HTTP worker starts even if
                    // that probe failed.
                    UpgradeMethod = 133;
                    again = true;
                }
                break;
            }
            default:
                break;
        }
    }
    if (terminating_) return;
    const uint16_t state = UpgradeState;
    // The window exits on its own only when a file was given up front, the log is hidden, no TFTP
    // or HTTP transfer is still running and this is not a factory release.
    if (HaveFiles == 1 && !LogShown && state != 11 && state != 121 && !FactoryRelease) ExitClick();
}

// With no ftp_, a default result is returned at once. Otherwise the code starts as kCancelled and
// stays so if Terminate quits the loop first. The callback may fire inside start(), in which case
// the loop is never entered. ftpWait_ exposes the loop to Terminate only while it runs.
TransportResult TUpgradeForm1::WaitForFtp(const std::function<void(JobDone)>& start) {
    TransportResult result;
    if (!ftp_) return result;
    result.code = kCancelled;
    bool ended = false;
    QEventLoop loop;
    start([&](const TransportResult& r) {
        result = r;
        ended = true;
        loop.quit();
    });
    if (!ended && !terminating_) {
        ftpWait_ = &loop;
        loop.exec();
        ftpWait_ = nullptr;
    }
    return result;
}

// Each known negative probe code gets a box; -10, the wrong password, also sets the status line.
// Any other code is only logged.
void TUpgradeForm1::ReportLoginResult(int32_t code) {
    auto box = [this](const char* text) {
        dialogs().messageBox(text, "", Buttons::Ok, Icon::None);
    };
    switch (code) {
        case -10:
            dialogs().messageBox("Incorrect password. Please check and input again!",
                                 "Authentication Failed", Buttons::Ok, Icon::None);
            status().setText("Your input password is incorrect, please check again.");
            break;
        case -11:
            box("Receive response error");
            break;
        case -12:
            box("Send request error");
            break;
        case -20:
            box("Port command error");
            break;
        case -21:
            box("Bad request");
            break;
        case -22:
            box("No CGI found");
            break;
        default:
            log().append("Unknow Error while check password");
            break;
    }
}

void TUpgradeForm1::CompletionCheck(const std::string& lastError) {
    // Runs on the window's thread for FTP and on the worker for HTTP; the
    // fields it reads do not change while an upgrade runs.
    if (SectionCheck && SentSections != PackageSections) {
        sectionsMatched_ = false;
        dialogs().messageBox("Upgrade Not complete, please run this program again !",
                             "Upgrade Warning", Buttons::Ok, Icon::None);
        return;
    }
    sectionsMatched_ = true;
    if (Interactive && !FactoryRelease)
        dialogs().messageBox(lastError, "Success", Buttons::Ok, Icon::None);
}

void TUpgradeForm1::StartHttpWorker() {
    // A QThread destroyed while it runs aborts the program, so the earlier worker is joined before
    // the unique_ptr is replaced.
    FinishHttpWorker();  // an earlier worker has finished by now
    httpThread_ = std::make_unique<THTTPThread>([this] { HttpWorkerBody(); });
    httpThread_->start();
}

// Runs on the worker thread. stopCounter carries the result to the watchdog, first kHttpFailed or
// kHttpSucceeded and finally kHttpWorkerDone, which the next tick turns into HttpWorkerDone. Only
// the low 16 bits of LoginResult are passed.
void TUpgradeForm1::HttpWorkerBody() {
    THttpTool client;
    const int32_t result =
        HttpUpgrade(client, stopCounter, log(), status(), progress(), packageTable, SelectedIP,
                    static_cast<uint16_t>(LoginResult & 0xFFFF), SelectedInfo, dialogs(),
                    MessageWindowPresenter());
    if (result < 0) {
        stopCounter = kHttpFailed;
        UpgradeState = 123;
        dialogs().messageBox(client.LastError, "Failure", Buttons::Ok, Icon::None);
    } else {
        stopCounter = kHttpSucceeded;
        UpgradeState = 122;
        SentSections = client.UpgradedSections;
        CompletionCheck(client.LastError);
        // Widgets may only be touched on the GUI thread, so re-enabling Upgrade is queued there.
        RunOnGuiThread(Upgrade, [button = Upgrade] { button->setEnabled(true); });
    }
    status().setText(client.LastError);
    stopCounter = kHttpWorkerDone;
}

void TUpgradeForm1::FinishHttpWorker() {
    if (!httpThread_) return;
    // wait() blocks until HttpWorkerBody returns; the interruption request is all that asks it to
    // stop early.
    httpThread_->requestInterruption();
    httpThread_->wait();
    httpThread_.reset();
}

bool TUpgradeForm1::WorkerRunning() const {
    return httpThread_ && httpThread_->isRunning();
}

}  // namespace fw
