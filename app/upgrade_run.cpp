// The Upgrade action: router and file checks, the method order, the login
// probe, the transports, and the fallback from FTP to HTTP.
#include "app/upgrade_run.h"

#include <QTimer>
#include <filesystem>

#include "app/http_worker.h"
#include "app/login_probe.h"
#include "app/preflight.h"
#include "engine/run_outcome.h"
#include "ftp/ftp_transport.h"
#include "http/http_upgrade.h"
#include "tftp/tftp_upgrade.h"

namespace fw {

namespace {

// Shown by runMethods' noFile check for each method that needs an upgrade file.
constexpr const char* kNoFileText = "Upgrade file Not select, please select a upgrade file !";

// The answer returned without showing a box once the run is cancelled: the only answer for Ok and
// Yes, No for YesNo, and Cancel for every other set, e.g. OkCancel.
Answer Unanswered(Buttons b) {
    switch (b) {
        case Buttons::Ok:
            return Answer::Ok;
        case Buttons::Yes:
            return Answer::Yes;
        case Buttons::YesNo:
            return Answer::No;
        default:
            return Answer::Cancel;
    }
}

}  // namespace

// The run's boxes: none once the run is cancelled (the user has confirmed
// closing, or the program ends).
class UpgradeRun::GateDialogs : public Dialogs {
  public:
    GateDialogs(RunHost& host, const std::atomic<bool>& cancelled)
        : host_(host), cancelled_(cancelled) {}
    Answer messageBox(const std::string& text, const std::string& caption, Buttons buttons,
                      Icon icon) override {
        // Checked on each call, so a box asked for after cancel(), even from the worker thread,
        // returns at once.
        if (cancelled_) return Unanswered(buttons);
        return host_.dialogs().messageBox(text, caption, buttons, icon);
    }

  private:
    RunHost& host_;
    const std::atomic<bool>& cancelled_;
};

UpgradeRun::UpgradeRun(RunHost& host, QObject* parent)
    : QObject(parent),
      host_(host),
      dialogs_(std::make_unique<GateDialogs>(host, cancelled_)),
      timer_(new QTimer(this)) {
    // A coarse timer may fire late by a good part of its interval: the
    // watchdog counts seconds.
    timer_->setTimerType(Qt::PreciseTimer);
    timer_->setInterval(1000);
    // Each tick is one watchdog step.
    connect(timer_, &QTimer::timeout, this, &UpgradeRun::tick);
}

UpgradeRun::~UpgradeRun() {
    // Cancelling first interrupts and releases every wait, so the join in finishWorker does not
    // block on them.
    cancel();
    finishWorker();
}

void UpgradeRun::setState(UpgradeState s) {
    state_ = static_cast<uint16_t>(s);
}

void UpgradeRun::startTimer() {
    timer_->start();
}
void UpgradeRun::stopTimer() {
    timer_->stop();
}
bool UpgradeRun::timerActive() const {
    return timer_->isActive();
}

Report UpgradeRun::report() {
    // The bundle handed to the transports; its callbacks capture this, so a Report must not
    // outlive the run. The first callback zeroes stopCounter_, the second marks TFTP as fully
    // sent, and the last member lets transports poll cancellation.
    return Report{host_.log(),
                  host_.status(),
                  host_.progress(),
                  *dialogs_,
                  host_.messagePresenter(),
                  [this] { stopCounter_ = 0; },
                  [this] {
                      stopCounter_ = kCodeTftpAllSent;
                      setState(UpgradeState::TftpDone);
                  },
                  &cancelled_};
}

bool UpgradeRun::workerRunning() const {
    return worker_ && worker_->isRunning();
}

bool UpgradeRun::active() const {
    // After cancel the state alone no longer blocks a new run, but a worker, FTP transfer or TFTP
    // transfer still winding down does.
    return (IsRunning(state()) && !cancelled_) || workerRunning() || ftpBusy_ ||
           (tftp_ && tftp_->running());
}

void UpgradeRun::upgrade() {
    // terminating_ also refuses any new run once terminate has begun.
    if (active() || terminating_) return;  // one run at a time
    cancelled_ = false;
    requested_ = true;
    LogPane& log = host_.log();
    Dialogs& dialogs = *dialogs_;
    const std::string address = host_.routerAddress();
    const std::optional<std::string> module = host_.routerModule(address);
    // With no module for the address, the router's information was never read; Upgrade is disabled
    // until the user checks the router again.
    if (!module) {
        log.append("Read Select Router Infomation Error");
        dialogs.messageBox("Please press \"ENTER\" to check router information in select box",
                           "Router information not found", Buttons::Ok, Icon::None);
        host_.setUpgradeEnabled(false);
        return;
    }
    // Local files are checked before anything is sent to the router.
    if (const std::string why =
            PreflightImages(host_.package(), static_cast<uint16_t>(settings.Method));
        !why.empty()) {
        log.append(why);
        dialogs.messageBox("Upgrade Not Success, Please Run Again !", "Upgrade Failure",
                           Buttons::Ok, Icon::None);
        return;
    }
    if (!host_.routerAnswers(address)) {
        log.append("Unconnect to router : " + address);
        dialogs.messageBox("Unconnect to router", "Router connection failure", Buttons::Ok,
                           Icon::None);
        host_.setUpgradeEnabled(false);
        return;
    }
    host_.progress().setMax(0);
    host_.progress().setPosition(0);
    // The run's own copy: Browse or a password edit during the run do not reach it.
    job_ = UpgradeJob{};
    job_.package = host_.package();
    job_.routerAddress = address;
    job_.romId = *module;
    job_.password = host_.password();
    job_.tftp = settings.Tftp;
    // This check returns without disabling Upgrade, unlike the router checks above.
    if (job_.package.Count == 0) {
        dialogs.messageBox("Please select the upgrade file", "upgrade file not found", Buttons::Ok,
                           Icon::None);
        return;
    }
    host_.setUpgradeEnabled(false);
    RunSettings& s = settings;
    // With MethodFirst the configured order replaces the detected method unless that method is
    // TFTP; e.g. Http with FtpFirst becomes Ftp.
    if (s.MethodFirst && s.Method != UpgradeMethod::Tftp) {
        if (s.Order == MethodOrder::HttpFirst) s.Method = UpgradeMethod::Http;
        if (s.Order == MethodOrder::FtpFirst) s.Method = UpgradeMethod::Ftp;
        if (s.Order == MethodOrder::TftpFirst) s.Method = UpgradeMethod::Tftp;
    }
    // The missing-file case is only judged here; runMethods reports it inside the chosen method,
    // after the Unknown case has had its say.
    noFile_ = s.HaveFiles == 0 && !host_.fileNamed();
    runMethods();
}

void UpgradeRun::runMethods() {
    RunSettings& s = settings;
    Dialogs& dialogs = *dialogs_;
    LogPane& log = host_.log();
    const std::string& address = job_.routerAddress;
    auto noFile = [&] {
        if (!noFile_) return false;
        // The user chooses a file with Browse: the watchdog has nothing to watch.
        timer_->stop();
        dialogs.messageBox(kNoFileText, "Upgrade Warning", Buttons::Ok, Icon::None);
        return true;
    };
    // A second pass happens only when the HTTP branch finds that the probe switched the method to
    // FTP; that pass then takes the FTP case.
    for (bool again = true; again && !cancelled_;) {
        again = false;
        // Each pass starts with a zeroed counter and a running timer.
        stopCounter_ = 0;
        timer_->start();
        switch (s.Method) {
            case UpgradeMethod::Unknown:
                timer_->stop();
                dialogs.messageBox("Could not detect upgrade method !", "", Buttons::Ok,
                                   Icon::None);
                log.append("Could not detect upgrade method to " + address);
                break;
            case UpgradeMethod::Tftp:
                if (noFile()) break;
                setState(UpgradeState::TftpRunning);
                log.append("Unsing TFTP upgrade mode to : " + address);
                startTftp();
                break;
            case UpgradeMethod::Http:
            case UpgradeMethod::HttpAfterFtp:
                // The login probe runs with the timer stopped; the counter is cleared again before
                // the timer restarts.
                timer_->stop();
                // A failed probe ends the run here, without afterUpgrade.
                if (!probeLogin()) return;
                log.append("Clear stopCounter to 0");
                stopCounter_ = 0;
                timer_->start();
                // HttpFirst forces HTTP even when the probe switched the method to FTP.
                if (s.MethodFirst && s.Order == MethodOrder::HttpFirst) {
                    s.Method = UpgradeMethod::Http;
                } else if (s.Method == UpgradeMethod::Ftp) {  // old firmware: FTP next
                    again = true;
                    break;
                }
                if (noFile()) break;
                setState(UpgradeState::HttpRunning);
                log.append("Unsing HTTP upgrade mode to : " + address);
                startHttp();
                break;
            case UpgradeMethod::Ftp:
                log.append("Unsing FTP upgrade mode to : " + address);
                if (noFile()) break;
                setState(UpgradeState::FtpRunning);
                startFtp();  // goes on in ftpDone
                // Returning skips afterUpgrade, which ftpDone calls itself after a successful FTP
                // upgrade.
                return;
            default:
                break;
        }
    }
    // A cancelled run never reaches afterUpgrade.
    if (cancelled_) return;
    afterUpgrade();
}

void UpgradeRun::afterUpgrade() {
    const UpgradeState st = state();
    // The exit action runs only for a single-file run with the log hidden and no factory release,
    // and not while the state still says TFTP or HTTP is running, since those finish after this
    // returns.
    if (settings.HaveFiles == 1 && !host_.logShown() && st != UpgradeState::TftpRunning &&
        st != UpgradeState::HttpRunning && !settings.FactoryRelease)
        host_.exitAction();
}

bool UpgradeRun::probeLogin() {
    RunSettings& s = settings;
    int32_t result;
    try {
        // ProbeLogin may rewrite the method through this variable, and the result is copied back
        // into the settings.
        uint16_t method = static_cast<uint16_t>(s.Method);
        result = ProbeLogin(job_.password, job_.routerAddress, method, host_.log(), s.WebPort);
        s.Method = static_cast<UpgradeMethod>(method);
    } catch (const std::exception& e) {
        // An exception from the probe shows its text and ends the whole program, not just this
        // run.
        dialogs_->messageBox(e.what(), "HTTP Upgrade Abnormal Terminate", Buttons::Ok, Icon::Error);
        terminate();
        return false;
    }
    if (result < 0) {
        setState(UpgradeState::HttpFailed);
        // Old firmware that refused the password still gets its FTP try,
        // which says why in its own words; every other road ends here.
        const bool ftpNext =
            s.Method == UpgradeMethod::Ftp && !(s.MethodFirst && s.Order == MethodOrder::HttpFirst);
        if (!ftpNext) {
            reportLoginResult(result);
            return false;
        }
        httpPort_ = 0;  // never a failure code as a port
        return true;
    }
    // A non-negative result is the web port to use for HTTP, e.g. 80.
    httpPort_ = static_cast<uint16_t>(result);
    return true;
}

void UpgradeRun::reportLoginResult(int32_t code) {
    auto box = [this](const char* text) {
        dialogs_->messageBox(text, "", Buttons::Ok, Icon::None);
    };
    // Only -10 also writes the status line; codes not listed get a log line and no box.
    switch (code) {
        case -10:
            dialogs_->messageBox("Incorrect password. Please check and input again!",
                                 "Authentication Failed", Buttons::Ok, Icon::None);
            host_.status().setText("Your input password is incorrect, please check again.");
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
            host_.log().append("Unknow Error while check password");
            break;
    }
}

void UpgradeRun::startTftp() {
    if (!tftp_) return;
    tftp_->StartTftpUpgrade(job_, report(), [this](const TransportResult& r) {
        // A cancelled transfer leaves lastResult_ and stopCounter_ as they were.
        if (r.code == kCancelled) return;
        lastResult_ = r;
        if (r.ok()) {
            sentSections_ = r.upgradedSections;
            // The outcome goes back through stopCounter_; success also keeps the sections TFTP
            // reported.
            stopCounter_ = kCodeTftpComplete;
        } else {
            setState(UpgradeState::TftpFailed);
            stopCounter_ = kCodeTftpFailed;
        }
    });
}

bool UpgradeRun::completionCheck(const std::string& sent, const std::string& lastError,
                                 const RunSettings& s, const Report& report) {
    Dialogs& dialogs = report.dialogs;
    // With SectionCheck on, the sent sections must equal the package's section string exactly; any
    // difference shows a failure and returns false.
    if (s.SectionCheck && sent != s.PackageSections) {
        report.progress.showFailure();
        dialogs.messageBox("Upgrade Not complete, please run this program again !",
                           "Upgrade Warning", Buttons::Ok, Icon::None);
        return false;
    }
    if (s.Interactive && !s.FactoryRelease)
        dialogs.messageBox(lastError, "Success", Buttons::Ok, Icon::None);
    return true;
}

void UpgradeRun::startHttp() {
    finishWorker();  // an earlier worker has finished by now
    // The copy carries the port the login probe found.
    UpgradeJob job = job_;
    job.port = httpPort_;
    // The worker reads its own copies only; it writes nothing of the run but
    // the atomics and its outcome, which the window takes at its last code.
    worker_ = std::make_unique<HttpWorker>([this, job, r = report(), s = settings] {
        return HttpWorker::Outcome{httpWorkerBody(job, r, s)};
    });
    worker_->start();
}

TransportResult UpgradeRun::httpWorkerBody(const UpgradeJob& job, const Report& report,
                                           const RunSettings& s) {
    // Runs on the worker thread; stopCounter_ always ends at HttpWorkerDone, with HttpFailed or
    // HttpSucceeded set just before it when the run was not cancelled.
    TransportResult result = HttpUpgrade(job, report);
    if (result.code == kCancelled) {
        stopCounter_ = static_cast<uint16_t>(CompletionCode::HttpWorkerDone);
        return result;
    }
    if (!result.ok()) {
        stopCounter_ = static_cast<uint16_t>(CompletionCode::HttpFailed);
        setState(UpgradeState::HttpFailed);
        report.progress.showFailure();
        report.dialogs.messageBox(result.lastError, "Failure", Buttons::Ok, Icon::None);
    } else {
        stopCounter_ = static_cast<uint16_t>(CompletionCode::HttpSucceeded);
        setState(UpgradeState::HttpDone);
        sectionsMatched_ = completionCheck(result.upgradedSections, result.lastError, s, report);
        // Re-enabling Upgrade is left to the main thread through a queued call.
        postFromWorker("httpSucceeded");
    }
    report.status.setText(result.lastError);
    stopCounter_ = static_cast<uint16_t>(CompletionCode::HttpWorkerDone);
    return result;
}

void UpgradeRun::httpSucceeded() {
    { std::lock_guard lock(handBack_); }
    host_.setUpgradeEnabled(true);
}

void UpgradeRun::postFromWorker(const char* member) {
    std::lock_guard lock(handBack_);
    // Invoking by name requires member to be a slot or invokable method; the queued call runs it
    // in this object's thread.
    QMetaObject::invokeMethod(this, member, Qt::QueuedConnection);
}

std::optional<HttpWorker::Outcome> UpgradeRun::finishWorker() {
    if (!worker_) return std::nullopt;
    // The interruption request lets the worker's waits give up before join blocks on it; with no
    // worker the result is nullopt.
    worker_->requestInterruption();
    std::optional<HttpWorker::Outcome> outcome = worker_->join();
    worker_.reset();
    return outcome;
}

void UpgradeRun::startFtp() {
    if (!ftp_) {
        // With no FTP transport, the run goes straight to the fallback handling with an empty
        // result.
        ftpDone(TransportResult{});
        return;
    }
    UpgradeJob job = job_;
    job.port = settings.FtpPort;
    // Stays true until the transport calls back, so active() keeps refusing a new run.
    ftpBusy_ = true;
    ftp_->startUpgrade(std::move(job), report(), [this](const TransportResult& r) {
        ftpBusy_ = false;
        ftpDone(r);
    });
}

void UpgradeRun::ftpDone(const TransportResult& r) {
    timer_->stop();
    // A cancelled run or transfer ends without touching state, log or button.
    if (cancelled_ || r.code == kCancelled) return;
    LogPane& log = host_.log();
    const std::string& address = job_.routerAddress;
    // A non-negative code is success; whether it counts as one for the outcome also depends on the
    // section check.
    if (r.code >= 0) {
        setState(UpgradeState::FtpDone);
        log.append("Unsing FTP upgrade to : " + address + " success");
        sentSections_ = r.upgradedSections;
        log.append("FTP upgrade section :" + sentSections_);
        sectionsMatched_ = completionCheck(sentSections_, r.lastError, settings, report());
        succeeded_ = sectionsMatched_;
        tellOutcome("FTP", r, succeeded_);
        host_.setUpgradeEnabled(true);
    } else if (r.code == kFtpPasswordRefused || r.code == kFtpImageRefused) {
        // Nothing runs any more: Exit and the close query must not take the
        // refused login for an upgrade in progress.
        setState(UpgradeState::Idle);
        tellOutcome("FTP", r, false);
        dialogs_->messageBox(r.lastError, "Authentication Failed", Buttons::Ok, Icon::None);
    } else {
        log.append("Unsing FTP upgrade mode fail : " + address);
        // Without an FTP transport the second log line is empty.
        log.append(ftp_ ? r.lastError : std::string());
        // Any other failure falls back to HTTP: runMethods probes the login again and may start
        // the HTTP worker.
        settings.Method = UpgradeMethod::HttpAfterFtp;
        runMethods();
        return;
    }
    if (r.code >= 0) afterUpgrade();
    // The job ends from the event loop, after the tick that started it: the
    // window looks again whether anyone is left to wait for.
    host_.runSettled();
}

void UpgradeRun::tellOutcome(const char* method, const TransportResult& r, bool ok) {
    // One RunOutcome feeds both the log line and the status text, so they always agree.
    RunOutcome o;
    o.ok = ok;
    o.router = job_.routerAddress;
    o.method = method;
    o.images = r.filesSent;
    o.sections = r.upgradedSections;
    o.bytes = r.bytesSent;
    host_.log().append(OutcomeLogLine(o));
    host_.status().setText(OutcomeStatus(o));
}

void UpgradeRun::tellRomOutcome(const char* method, const RomJob& job, bool ok) {
    RunOutcome o;
    o.rom = true;
    o.ok = ok;
    o.router = job.routerAddress;
    o.method = method;
    o.outputFile = job.outputPath;
    // What was saved, as the file holds it.
    std::error_code error;
    // Size is taken from the saved file itself; it is 0 when the run failed or the file cannot be
    // read. The error_code overload reports failure instead of throwing.
    const auto size = std::filesystem::file_size(job.outputPath, error);
    o.bytes = ok && !error ? static_cast<int64_t>(size) : 0;
    host_.log().append(OutcomeLogLine(o));
    host_.status().setText(OutcomeStatus(o));
}

void UpgradeRun::cancel() {
    // The flag is set first so that GateDialogs stops showing boxes before open message windows
    // are closed.
    cancelled_ = true;
    timer_->stop();
    // Whatever waits (a nested loop, a box or message window the worker
    // asked for) gives up and returns first.
    host_.closeMessageWindows();
    if (ftp_ && ftpBusy_) ftp_->cancel();
    ftpBusy_ = false;
    if (tftp_) tftp_->Cancel();
    // The worker is only asked to stop here; finishWorker joins it.
    if (worker_) worker_->requestInterruption();
}

void UpgradeRun::terminate() {
    // Runs once: later calls return, and terminating_ also blocks any new upgrade.
    if (terminating_) return;
    terminating_ = true;
    cancel();
    // The window closes once control is back in the main loop.
    QTimer::singleShot(0, this, [this] { host_.closeWindow(); });
}

}  // namespace fw
