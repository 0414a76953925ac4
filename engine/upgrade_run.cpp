// The Upgrade action: router and file checks, the method order, the login
// probe, the transports, and the fallback from FTP to HTTP.
#include "engine/upgrade_run.h"

#include <arpa/inet.h>

#include <QTimer>

#include "engine/preflight.h"
#include "engine/transports.h"
#include "ftp/ftp_transport.h"
#include "tftp/tftp_upgrade.h"

namespace fw {

namespace {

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
    httpJobs_ = std::make_unique<HttpJobs>();
    http_ = httpJobs_.get();
    probeJobs_ = std::make_unique<ProbeJobs>();
    probe_ = probeJobs_.get();
    lookJobs_ = std::make_unique<LookJobs>();
    looks_ = lookJobs_.get();
    romHttpJobs_ = std::make_unique<HttpRomJobs>();
    romHttp_ = romHttpJobs_.get();
}

void UpgradeRun::setTftp(TftpUpgrade* tftp) {
    tftpJobs_ = tftp ? std::make_unique<TftpJobs>(*tftp) : nullptr;
    tftp_ = tftpJobs_.get();
}

void UpgradeRun::setFtp(FtpTransport* ftp) {
    ftpJobs_ = ftp ? std::make_unique<FtpJobs>(*ftp) : nullptr;
    ftpCheckJobs_ = ftp ? std::make_unique<FtpCheckJobs>(*ftp) : nullptr;
    ftpUpgrade_ = ftpJobs_.get();
    romFtpJobs_ = ftp ? std::make_unique<FtpRomJobs>(*ftp) : nullptr;
    romFtp_ = romFtpJobs_.get();
}

void UpgradeRun::setRomTransport(Transport which, RomTransport* transport) {
    if (which == Transport::RomFtp) romFtp_ = transport;
    if (which == Transport::RomHttp) romHttp_ = transport;
}

void UpgradeRun::setTransport(UpgradeMethod method, JobTransport* transport) {
    if (method == UpgradeMethod::Tftp) tftp_ = transport;
    if (method == UpgradeMethod::Http) http_ = transport;
    if (method == UpgradeMethod::Ftp) ftpUpgrade_ = transport;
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
                      // From the transport's thread (HTTP: its worker).
                      RunEvent e(RunEvent::Kind::Message);
                      e.job = owner;
                      e.message = message;
                      e.resume = std::move(resume);
                      QMetaObject::invokeMethod(
                          this, [this, e] { handle(e); }, Qt::QueuedConnection);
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
    return (romHttp_ && romHttp_->running()) || echo_.running() || (http_ && http_->running()) ||
           (probe_ && probe_->running()) || (looks_ && looks_->running());
}

bool UpgradeRun::active() const {
    const bool inRun = phase_ != RunPhase::Idle && phase_ != RunPhase::Finished;
    return inRun || workerRunning() || (romFtp_ && romFtp_->running()) ||
           (tftp_ && tftp_->running()) || (ftpUpgrade_ && ftpUpgrade_->running());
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
    if (checkRouter()) startEcho(outcome_.router);
}

void UpgradeRun::startUpgrade() {
    host_.progress().setMax(0);
    host_.progress().setPosition(0);
    // The run's own copy: Browse or a password edit during the run do not reach it.
    upgradeJob_ = UpgradeJob{};
    upgradeJob_.package = request_.package;
    upgradeJob_.routerAddress = outcome_.router;
    upgradeJob_.romId = outcome_.routerInfo.module;
    upgradeJob_.password = request_.password;
    upgradeJob_.tftp = settings.Tftp;
    if (upgradeJob_.package.Count == 0) {
        dialogs_->messageBox("Please select the upgrade file", "upgrade file not found",
                             Buttons::Ok, Icon::None);
        finish(OutcomeKind::RefusedInput, "no upgrade file");
        return;
    }
    if (verifyBeforeSend)
        if (const std::string why = verifyBeforeSend(upgradeJob_.package); !why.empty()) {
            host_.log().append("Package refused : " + why);
            dialogs_->messageBox("Package integrity check failed : " + why, "Integrity Error",
                                 Buttons::Ok, Icon::Error);
            finish(OutcomeKind::IntegrityFailed, why);
            return;
        }
    emit asks(WindowAsk::WithdrawUpgrade);
    RunSettings& s = settings;
    s.Method = MethodAfterOrder(s);
    noFile_ = s.HaveFiles == 0 && !request_.fileNamed;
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
        emit asks(WindowAsk::WithdrawUpgrade);
        // An address that cannot be one was never a router to look for.
        in_addr parsed{};
        const bool dotted = inet_pton(AF_INET, address.c_str(), &parsed) == 1;
        finish(dotted ? OutcomeKind::RouterNotFound : OutcomeKind::RefusedInput,
               "router " + address + " is not listed");
        return false;
    }
    outcome_.routerInfo = *listed;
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
    return true;
}

void UpgradeRun::startEcho(const std::string& address) {
    const uint64_t job = nextJob();
    echo_.start(
        [echo = echoRouter_, address, cancelFd = echo_.cancelSource()] {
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
        if (!outcome_.rom) emit asks(WindowAsk::WithdrawUpgrade);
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
    if (!noFile_) return false;
    timer_->stop();
    dialogs_->messageBox(kNoFileText, "Upgrade Warning", Buttons::Ok, Icon::None);
    finish(OutcomeKind::RefusedInput, kNoFileText);
    return true;
}

void UpgradeRun::runMethods() {
    LogPane& log = host_.log();
    const std::string& address = upgradeJob_.routerAddress;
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
            dialogs_->messageBox("Could not detect upgrade method !", "", Buttons::Ok, Icon::None);
            log.append("Could not detect upgrade method to " + address);
            finish(OutcomeKind::LocalError, "could not detect upgrade method");
            break;
    }
    if (!cancelled_) afterUpgrade();
}

void UpgradeRun::afterUpgrade() {
    if (settings.HaveFiles == 1 && !IsTransfer(phase_) && phase_ != RunPhase::TftpRebooting &&
        !settings.FactoryRelease)
        whenSettled([this] { emit asks(WindowAsk::ExitUnlessLogShown); });
}

void UpgradeRun::startProbe() {
    enter(RunPhase::ProbingLogin);
    lastMethod_ = UpgradeMethod::Http;
    if (!probe_) {
        finish(OutcomeKind::LocalError, "no login probe");
        return;
    }
    const uint64_t job = nextJob();
    probe_->start(upgradeJob_, static_cast<uint16_t>(settings.Method), settings.WebPort,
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
    httpPort_ = v.webPort;  // 0 unless the probe found the web server
    host_.log().append("Clear stopCounter to 0");
    watchdog_.reset();
    timer_->start();
    if (s.MethodFirst && s.Order == MethodOrder::HttpFirst) {
        s.Method = UpgradeMethod::Http;
    } else if (s.Method == UpgradeMethod::Ftp) {  // old firmware: FTP next
        runMethods();
        return;
    }
    if (refuseWithoutFile()) {
        afterUpgrade();
        return;
    }
    host_.log().append("Unsing HTTP upgrade mode to : " + upgradeJob_.routerAddress);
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
    lastMethod_ = UpgradeMethod::Tftp;
    if (!tftp_) {
        finish(OutcomeKind::LocalError, "no TFTP transport");
        return;
    }
    tftp_->start(upgradeJob_, report(), deliverTo(Transport::Tftp));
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
    lastMethod_ = UpgradeMethod::Ftp;
    if (!ftpUpgrade_) {
        ftpDone(TransportResult{});
        return;
    }
    UpgradeJob job = upgradeJob_;
    job.port = settings.FtpPort;
    ftpUpgrade_->start(job, report(), deliverTo(Transport::Ftp));
}

void UpgradeRun::ftpDone(const TransportResult& r) {
    timer_->stop();
    if (cancelled_ || r.status == TransportStatus::Cancelled) return;
    LogPane& log = host_.log();
    const std::string& address = upgradeJob_.routerAddress;
    lastResult_ = r;
    if (r.ok()) {
        log.append("Unsing FTP upgrade to : " + address + " success");
        sentSections_ = r.upgradedSections;
        log.append("FTP upgrade section :" + sentSections_);
        succeeded_ = completionCheck(sentSections_, r.lastError);
        tellOutcome("FTP", r, succeeded_);
        emit asks(WindowAsk::OfferUpgrade);
        finish(succeeded_ ? OutcomeKind::Success : OutcomeKind::TransferFailed,
               succeeded_ ? r.lastError : "a section of the package was not sent", &r);
        afterUpgrade();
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
    // The job ends from the event loop, after the tick that started it: the
    // window looks again whether anyone is left to wait for.
    emit asks(WindowAsk::Settled);
}

void UpgradeRun::ftpFallback(const TransportResult& r) {
    LogPane& log = host_.log();
    log.append("Unsing FTP upgrade mode fail : " + upgradeJob_.routerAddress);
    log.append(ftpUpgrade_ ? r.lastError : std::string());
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
    for (JobTransport* t : {tftp_, http_, ftpUpgrade_, ftpCheckJobs_.get()})
        if (t) t->cancel();
    for (RomTransport* t : {romFtp_, romHttp_})
        if (t) t->cancel();
    if (probe_) probe_->cancel();
    if (looks_) looks_->cancel();
    if (watch_) watch_->stop();
    afterConfirm_ = nullptr;
    echo_.stop();  // it asks the host: nothing of it is left once the run is cancelled
}

void UpgradeRun::terminate() {
    if (terminating_) return;
    terminating_ = true;
    cancel();
    // The window closes once control is back in the main loop.
    QTimer::singleShot(0, this, [this] { emit asks(WindowAsk::Close); });
}

}  // namespace fw
