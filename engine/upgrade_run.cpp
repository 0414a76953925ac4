// The Upgrade action: router and file checks, the method order, the login
// probe, the transports, and the fallback from FTP to HTTP.
#include "engine/upgrade_run.h"

#include <arpa/inet.h>

#include <QTimer>
#include <mutex>

#include "engine/preflight.h"
#include "engine/transports.h"
#include "ftp/ftp_transport.h"
#include "tftp/tftp_upgrade.h"

namespace fw {

namespace {

std::mutex g_messagePosts;  // a message asked for from a transport's thread

constexpr const char* kNoFileText = "Upgrade file Not select, please select a upgrade file !";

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
// closing, the run stalled, or the program ends).
class UpgradeRun::GateDialogs : public Dialogs {
  public:
    GateDialogs(RunHost& host, const std::atomic<bool>& cancelled)
        : host_(host), cancelled_(cancelled) {}
    Answer messageBox(const std::string& text, const std::string& caption, Buttons buttons,
                      Icon icon) override {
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
    connect(timer_, &QTimer::timeout, this, &UpgradeRun::tick);
    inPhase_.start();
}

void UpgradeRun::setTftp(TftpUpgrade* tftp) {
    jobs_.setTftp(tftp);
}

void UpgradeRun::setFtp(FtpTransport* ftp) {
    jobs_.setFtp(ftp);
}

void UpgradeRun::setRomTransport(Transport which, RomTransport* transport) {
    jobs_.setRomTransport(which, transport);
}

void UpgradeRun::setTransport(UpgradeMethod method, JobTransport* transport) {
    jobs_.setTransport(method, transport);
}

UpgradeRun::~UpgradeRun() {
    stopJobs();
}

Report UpgradeRun::report() {
    const uint64_t owner = ++reports_;
    return Report{host_.log(),
                  host_.status(),
                  host_.progress(),
                  *dialogs_,
                  [this, owner](const MessageFile& message, std::function<void()> resume) {
                      // From the transport's thread (HTTP: its worker). Posted
                      // under a lock the window's thread takes first, so that
                      // a thread checker sees the hand-over too (Qt's event
                      // queue orders nothing it can see).
                      std::lock_guard lock(g_messagePosts);
                      RunEvent e(RunEvent::Kind::Message);
                      e.job = owner;
                      e.message = message;
                      e.resume = std::move(resume);
                      QMetaObject::invokeMethod(
                          this,
                          [this, e] {
                              { std::lock_guard taken(g_messagePosts); }
                              handle(e);
                          },
                          Qt::QueuedConnection);
                  },
                  [this] { watchdog_.moved(); },
                  [this] {
                      // TFTP runs on this thread: every image is in, the router reboots.
                      if (phase_ == RunPhase::Tftp) enter(RunPhase::TftpRebooting);
                  },
                  &cancelled_};
}

JobDone UpgradeRun::deliverTo(Transport transport) {
    const uint64_t job = nextJob();
    return [this, transport, job](const TransportResult& r) {
        // A transfer that says what it got across before it stopped (TFTP,
        // cancelled): the cancel's outcome counts it.
        if (r.status == TransportStatus::Cancelled) cancelledBytes_.store(r.bytesSent);
        RunEvent e(transport, job, r);
        QMetaObject::invokeMethod(
            this, [this, e] { handle(e); }, Qt::QueuedConnection);
    };
}

bool UpgradeRun::workerRunning() const {
    return jobs_.workerRunning();
}

bool UpgradeRun::active() const {
    const bool inRun = phase_ != RunPhase::Idle && phase_ != RunPhase::Finished;
    return inRun || jobs_.anyRunning();
}

void UpgradeRun::start(const RunEvent& event) {
    if (active() || terminating_) return;  // one run at a time
    request_ = event.request;
    if (event.operation == Operation::Get) {
        romDownload();
        return;
    }
    cancelled_ = false;
    requested_ = true;
    enter(RunPhase::Checking);
    beginOutcome();
    outcome_.step = RunStep::Router;
    if (checkRouter()) startEcho(outcome_.router);
}

void UpgradeRun::startUpgrade() {
    host_.progress().setMax(0);
    host_.progress().setPosition(0);
    // The run's own copy: Browse or a password edit during the run do not reach it.
    inHand_.upgradeJob = UpgradeJob{};
    inHand_.upgradeJob.package = request_.package;
    inHand_.upgradeJob.routerAddress = outcome_.router;
    inHand_.upgradeJob.romId = outcome_.routerInfo.module;
    inHand_.upgradeJob.password = request_.password;
    inHand_.upgradeJob.tftp = settings.Tftp;
    outcome_.step = RunStep::Images;
    if (inHand_.upgradeJob.package.Count == 0) {
        dialogs_->messageBox("Please select the upgrade file", "upgrade file not found",
                             Buttons::Ok, Icon::None);
        finish(OutcomeKind::RefusedInput, "no upgrade file");
        return;
    }
    if (verifyBeforeSend)
        if (const std::string why = verifyBeforeSend(inHand_.upgradeJob.package); !why.empty()) {
            host_.log().append("Package refused : " + why);
            dialogs_->messageBox("Package integrity check failed : " + why, "Integrity Error",
                                 Buttons::Ok, Icon::Error);
            finish(OutcomeKind::IntegrityFailed, why);
            return;
        }
    outcome_.step = RunStep::Method;
    // The result names the images with their digests: read beside the transfer.
    inHand_.digests = std::async(std::launch::async, [package = inHand_.upgradeJob.package] {
                          return DigestImages(package);
                      }).share();
    RunSettings& s = settings;
    s.Method = MethodAfterOrder(s);
    inHand_.noFile = s.HaveFiles == 0 && !request_.fileNamed;
    runMethods();
}

// The router is listed and the images can be sent.
bool UpgradeRun::checkRouter() {
    LogPane& log = host_.log();
    const std::string& address = outcome_.router;
    const std::optional<RouterRecord>& listed = request_.router;
    if (!listed) {
        log.append("Read Select Router Infomation Error");
        dialogs_->messageBox("Please press \"ENTER\" to check router information in select box",
                             "Router information not found", Buttons::Ok, Icon::None);
        // An address that cannot be one was never a router to look for.
        in_addr parsed{};
        const bool dotted = inet_pton(AF_INET, address.c_str(), &parsed) == 1;
        finish(dotted ? OutcomeKind::RouterNotFound : OutcomeKind::RefusedInput,
               "router " + address + " is not listed");
        return false;
    }
    outcome_.routerInfo = *listed;
    outcome_.step = RunStep::Images;
    // The images the run will send are checked before anything is sent to
    // the router, for the method that will send them.
    if (const auto failure =
            PreflightImages(request_.package, listed->module, MethodAfterOrder(settings),
                            settings.Interactive, settings.Tftp)) {
        TellPreflightFailure(*failure, log, host_.status(), *dialogs_);
        finish(OutcomeKind::LocalError,
               failure->lines.empty() ? failure->boxText : failure->lines.front());
        return false;
    }
    outcome_.step = RunStep::Router;  // the echo comes next
    return true;
}

void UpgradeRun::startEcho(const std::string& address) {
    const uint64_t job = nextJob();
    jobs_.echo.start(
        [echo = jobs_.echoRouter, address, cancelFd = jobs_.echo.cancelSource()] {
            HttpWorker::Outcome o;
            const bool answered = echo && echo(address, cancelFd);
            o.result.status = answered ? TransportStatus::Ok : TransportStatus::Failed;
            return o;
        },
        [this, job](const HttpWorker::Outcome& o) {
            RunEvent e(Transport::Echo, job, o.result);
            QMetaObject::invokeMethod(
                this, [this, e] { handle(e); }, Qt::QueuedConnection);
        });
}

// Does the router answer? Then the upgrade or the ROM read goes on.
void UpgradeRun::echoEnded(const TransportResult& r) {
    if (cancelled_) return;
    if (!r.ok()) {
        const std::string& address = outcome_.router;
        host_.log().append("Unconnect to router : " + address);
        dialogs_->messageBox("Unconnect to router", "Router connection failure", Buttons::Ok,
                             Icon::None);
        finish(OutcomeKind::NotAnswering, "router " + address + " does not answer the echo");
    } else if (outcome_.rom) {
        startRomRead();
    } else {
        startUpgrade();
    }
}

// No file is named: the user chooses one with Browse, so the watchdog has
// nothing to watch.
bool UpgradeRun::refuseWithoutFile() {
    if (!inHand_.noFile) return false;
    timer_->stop();
    dialogs_->messageBox(kNoFileText, "Upgrade Warning", Buttons::Ok, Icon::None);
    finish(OutcomeKind::RefusedInput, kNoFileText);
    return true;
}

void UpgradeRun::runMethods() {
    LogPane& log = host_.log();
    const std::string& address = inHand_.upgradeJob.routerAddress;
    watchdog_.reset();
    timer_->start();
    switch (settings.Method) {
        case UpgradeMethod::Tftp:
            if (refuseWithoutFile()) break;
            log.append("Unsing TFTP upgrade mode to : " + address);
            startTftp();
            return;
        case UpgradeMethod::Http:
        case UpgradeMethod::HttpAfterFtp:
            timer_->stop();
            startProbe();  // goes on in probeEnded
            return;
        case UpgradeMethod::Ftp:
            log.append("Unsing FTP upgrade mode to : " + address);
            if (refuseWithoutFile()) break;
            startFtp();  // goes on in ftpDone
            return;
        default:
            timer_->stop();
            outcome_.step = RunStep::Method;
            dialogs_->messageBox("Could not detect upgrade method !", "", Buttons::Ok, Icon::None);
            log.append("Could not detect upgrade method to " + address);
            finish(OutcomeKind::LocalError, "could not detect upgrade method");
            break;
    }
}

void UpgradeRun::startProbe() {
    enter(RunPhase::ProbingLogin);
    inHand_.lastMethod = UpgradeMethod::Http;
    if (!jobs_.probe) {
        finish(OutcomeKind::LocalError, "no login probe");
        return;
    }
    const uint64_t job = nextJob();
    jobs_.probe->start(inHand_.upgradeJob, static_cast<uint16_t>(settings.Method), settings.WebPort,
                       host_.log(), [this, job](const LoginVerdict& v) {
                           RunEvent e(Transport::Probe, job, {});
                           e.verdict = v;
                           QMetaObject::invokeMethod(
                               this, [this, e] { handle(e); }, Qt::QueuedConnection);
                       });
}

void UpgradeRun::probeEnded(const LoginVerdict& v) {
    RunSettings& s = settings;
    if (v.status == TransportStatus::Aborted) {
        dialogs_->messageBox(v.text, "HTTP Upgrade Abnormal Terminate", Buttons::Ok, Icon::Error);
        finish(OutcomeKind::LocalError, v.text);
        terminate();
        return;
    }
    s.Method = static_cast<UpgradeMethod>(v.method);
    // Old firmware that refused the password still gets its FTP try, which
    // says why in its own words; every other road ends here.
    const bool ftpNext =
        s.Method == UpgradeMethod::Ftp && !(s.MethodFirst && s.Order == MethodOrder::HttpFirst);
    if (!v.ok() && !ftpNext) {
        reportLoginResult(v);
        return;
    }
    inHand_.httpPort = v.webPort;  // 0 unless the probe found the web server
    host_.log().append("Clear stopCounter to 0");
    watchdog_.reset();
    timer_->start();
    if (s.MethodFirst && s.Order == MethodOrder::HttpFirst) {
        s.Method = UpgradeMethod::Http;
    } else if (s.Method == UpgradeMethod::Ftp) {  // old firmware: FTP next
        runMethods();
        return;
    }
    if (refuseWithoutFile()) return;
    host_.log().append("Unsing HTTP upgrade mode to : " + inHand_.upgradeJob.routerAddress);
    startHttp();
}

void UpgradeRun::reportLoginResult(const LoginVerdict& v) {
    if (v.status == TransportStatus::PasswordRefused) {
        dialogs_->messageBox("Incorrect password. Please check and input again!",
                             "Authentication Failed", Buttons::Ok, Icon::None);
        host_.status().setText("Your input password is incorrect, please check again.");
        finish(OutcomeKind::PasswordRefused, "the router refused the password");
        return;
    }
    if (v.text.empty()) {
        host_.log().append("Unknow Error while check password");
        finish(OutcomeKind::TransferFailed, "Unknow Error while check password");
        return;
    }
    dialogs_->messageBox(v.text, "", Buttons::Ok, Icon::None);
    finish(OutcomeKind::TransferFailed, v.text);
}

void UpgradeRun::startTftp() {
    if (settings.DryRun) return dryRun(UpgradeMethod::Tftp);
    if (backupFirst(UpgradeMethod::Tftp)) return;
    enter(RunPhase::Tftp);
    inHand_.lastMethod = UpgradeMethod::Tftp;
    if (!jobs_.tftp) {
        finish(OutcomeKind::LocalError, "no TFTP transport");
        return;
    }
    jobs_.tftp->start(inHand_.upgradeJob, report(), deliverTo(Transport::Tftp));
}

bool UpgradeRun::completionCheck(const std::string& sent, const std::string& lastError) {
    const RunSettings& s = settings;
    if (s.SectionCheck && sent != s.PackageSections) {
        host_.progress().showFailure();
        dialogs_->messageBox("Upgrade Not complete, please run this program again !",
                             "Upgrade Warning", Buttons::Ok, Icon::None);
        return false;
    }
    if (s.Interactive && !s.FactoryRelease)
        dialogs_->messageBox(lastError, "Success", Buttons::Ok, Icon::None);
    return true;
}

void UpgradeRun::startFtp() {
    if (settings.DryRun) return dryRun(UpgradeMethod::Ftp);
    if (backupFirst(UpgradeMethod::Ftp)) return;
    enter(RunPhase::Ftp);
    inHand_.lastMethod = UpgradeMethod::Ftp;
    if (!jobs_.ftp) {
        ftpDone(TransportResult{});
        return;
    }
    UpgradeJob job = inHand_.upgradeJob;
    job.port = settings.FtpPort;
    jobs_.ftp->start(job, report(), deliverTo(Transport::Ftp));
}

void UpgradeRun::ftpDone(const TransportResult& r) {
    timer_->stop();
    if (cancelled_ || r.status == TransportStatus::Cancelled) return;
    LogPane& log = host_.log();
    const std::string& address = inHand_.upgradeJob.routerAddress;
    inHand_.lastResult = r;
    if (r.ok()) {
        log.append("Unsing FTP upgrade to : " + address + " success");
        inHand_.sentSections = r.upgradedSections;
        log.append("FTP upgrade section :" + inHand_.sentSections);
        const bool succeeded = completionCheck(inHand_.sentSections, r.lastError);
        tellOutcome("FTP", r, succeeded);
        outcome_.transferOk = true;
        finish(succeeded ? OutcomeKind::Success : OutcomeKind::TransferFailed,
               succeeded ? r.lastError : "a section of the package was not sent", &r);
    } else if (r.status == TransportStatus::PasswordRefused ||
               r.status == TransportStatus::ImageRefused) {
        tellOutcome("FTP", r, false);
        finish(r.status == TransportStatus::PasswordRefused ? OutcomeKind::PasswordRefused
                                                            : OutcomeKind::ImageRefused,
               r.lastError, &r);
        dialogs_->messageBox(r.lastError, "Authentication Failed", Buttons::Ok, Icon::None);
    } else {
        ftpFallback(r);
    }
}

void UpgradeRun::ftpFallback(const TransportResult& r) {
    LogPane& log = host_.log();
    log.append("Unsing FTP upgrade mode fail : " + inHand_.upgradeJob.routerAddress);
    log.append(jobs_.ftp ? r.lastError : std::string());
    settings.Method = UpgradeMethod::HttpAfterFtp;
    // The fallback may end at once (the login probe refuses): the caller
    // hands back to the window either way.
    runMethods();
}

void UpgradeRun::stopJobs() {
    cancelled_ = true;
    nextJob();   // whatever a job still delivers is dropped
    ++reports_;  // and whatever message it still asks for
    timer_->stop();
    // The message shown goes, and its upload is not told to go on.
    messageResume_ = nullptr;
    host_.closeMessageWindows();
    jobs_.cancelAll();
    if (watch_) watch_->stop();
}

void UpgradeRun::terminate() {
    if (terminating_) return;
    terminating_ = true;
    // A run that ended on its own (a stall) says so; one in hand ends cancelled.
    outcome_.abandoned = true;
    cancel();
}

}  // namespace fw
