// One upgrade run, from the Upgrade action (or an automatic put, or a ROM
// get) to its outcome: the method order and its fallbacks, the login probe,
// the transports, the one-second stop timer and its watchdog, the section
// check and the ROM download.
//
// The run is a state machine: its phase changes only in enter(), along the
// moves of kRunTransitions, and everything that happens to it arrives at one
// handler (Start, Tick, JobFinished, Cancel, and a transfer's Message and its
// MessageClosed). Every transport hands its end back as one queued
// JobFinished on the window's thread; a job that was cancelled or replaced is
// not heard of again. A message file an upload's selection stops at comes as
// a queued Message: the run shows it in a phase of its own while the upload
// waits, and lets the upload go on once it has closed. The run knows no
// widgets: it reports through its host's seams.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/http_worker.h"
#include "engine/job_transport.h"
#include "engine/outcome_details.h"
#include "engine/return_look.h"
#include "engine/return_watch.h"
#include "engine/run_codes.h"
#include "engine/run_host.h"
#include "engine/run_outcome.h"
#include "engine/run_phase.h"
#include "engine/run_settings.h"
#include "engine/run_transports.h"
#include "engine/transports.h"
#include "engine/upgrade_request.h"
#include "engine/watchdog.h"
#include "transport/transport_job.h"

class QTimer;

namespace fw {

class FtpTransport;
class TftpUpgrade;

// What the run's one handler takes.
struct RunEvent {
    enum class Kind : uint8_t { Start, Tick, JobFinished, Cancel, Message, MessageClosed };
    explicit RunEvent(Kind k) : kind(k) {}
    RunEvent(UpgradeRequest r, Operation op)
        : kind(Kind::Start), operation(op), request(std::move(r)) {}
    RunEvent(Transport t, uint64_t j, TransportResult r)
        : kind(Kind::JobFinished), transport(t), job(j), result(std::move(r)) {}

    Kind kind = Kind::Tick;
    Operation operation = Operation::Upgrade;  // Start: an upgrade or a ROM get
    UpgradeRequest request;                    // Start
    Transport transport = Transport::Tftp;     // JobFinished
    uint64_t job = 0;              // JobFinished: the job it ends; Message(Closed): whose message
    TransportResult result;        // JobFinished
    LoginVerdict verdict;          // JobFinished from the login probe
    ReturnLook look;               // JobFinished from a look after the upgrade
    MessageFile message;           // Message
    std::function<void()> resume;  // Message: the upload goes on
};

// What one run's steps hand on to the next ones: its jobs and what its
// transfers said. A new run starts with none of it.
struct RunInHand {
    UpgradeJob upgradeJob;
    RomJob romJob;  // the ROM read, or --backup's
    UpgradeMethod lastMethod = UpgradeMethod::Unknown;
    uint16_t httpPort = 0;       // where the login probe found the web server
    std::string sentSections;    // of the last transfer that succeeded
    TransportResult lastResult;  // of the last transfer
    bool noFile = false;         // no file named: nothing to send
    bool backedUp = false;       // this run's backup is complete
    UpgradeMethod afterBackup = UpgradeMethod::Unknown;  // the upload the backup stands before
    std::shared_future<ImageDigests> digests;  // of the package's files, taken on a thread
};

class UpgradeRun : public QObject {
    Q_OBJECT
  public:
    explicit UpgradeRun(RunHost& host, QObject* parent = nullptr);
    ~UpgradeRun() override;

    // The program's transports (null: none). FTP also reads ROM data.
    void setTftp(TftpUpgrade* tftp);
    void setFtp(FtpTransport* ftp);
    // Another transport for a method, or another login probe (tests bring
    // fakes); null: none.
    void setTransport(UpgradeMethod method, JobTransport* transport);
    // Another ROM read: Transport::RomFtp or Transport::RomHttp.
    void setRomTransport(Transport which, RomTransport* transport);
    void setLoginCheck(LoginCheck* probe) { jobs_.probe = probe; }
    // Who looks at the router after the upgrade (--confirm); null: nobody,
    // so it never answers.
    void setRouterLooks(RouterLooks* looks) { jobs_.looks = looks; }

    RunSettings settings;
    // Asked where the run starts sending: "" when the images are the bytes
    // verified at start-up, else why not (the run ends integrity_failed).
    std::function<std::string(const PackageTable&)> verifyBeforeSend;

    // The Upgrade action. Ignored while a run is active.
    void upgrade(UpgradeRequest request) {
        handle(RunEvent(std::move(request), Operation::Upgrade));
    }
    // The ROM download the command line asked for, once startDue(Get) said so.
    void getRom(UpgradeRequest request) { handle(RunEvent(std::move(request), Operation::Get)); }
    // How the run asks its router whether it answers an ICMP echo. Called on
    // a worker thread, so the window's thread goes on painting; the echo gives
    // up, unanswered, once `cancelFd` becomes readable. None: nobody answers.
    using RouterEcho = RunTransports::RouterEcho;
    void setEcho(RouterEcho echo) { jobs_.echoRouter = std::move(echo); }
    // One tick of the stop timer.
    void tick() { handle(RunEvent(RunEvent::Kind::Tick)); }
    void startTimer();
    bool timerActive() const;
    // A box of the window holds the thread: the stop timer waits, and goes on
    // afterwards only if nothing ended meanwhile.
    void pauseTimer();
    void resumeTimer();

    // A run is under way: a check, a transfer, the router's reboot wait or
    // the ROM read. Nothing may start another one then.
    bool active() const;
    RunPhase phase() const { return phase_; }
    // The number the window's exit checks know the run by. A dry run that
    // ended sent nothing, so it leaves nothing to warn about.
    UpgradeState state() const {
        return StateOf(phase_, settings.DryRun ? UpgradeMethod::Unknown : inHand_.lastMethod,
                       outcome_.ok);
    }

    // The job in hand stops: TFTP and FTP are cancelled, the HTTP worker is
    // asked to stop and whatever it waits on lets go, message windows close.
    // No box appears for this run afterwards.
    void cancel() { handle(RunEvent(RunEvent::Kind::Cancel)); }
    // cancel(), then the window closes once control is back in the loop.
    void terminate();
    bool cancelled() const { return cancelled_.load(); }
    bool terminating() const { return terminating_; }

    // Whether a run was asked for (a put or get, or Upgrade).
    void markRequested() { requested_ = true; }
    bool requested() const { return requested_; }
    // How the last run ended: the one record of its success.
    const RunOutcome& outcome() const { return outcome_; }

    // True while an HTTP job has not finished.
    bool workerRunning() const;
    // Seconds counted without progress (tests look at it).
    uint32_t stopCounter() const { return watchdog_.elapsed(); }
    QTimer* timer() const { return timer_; }

  signals:
    // The stop timer says an automatic upgrade (Upgrade) or the ROM download
    // (Get) is due: the window answers with upgrade() or getRom().
    void startDue(fw::Operation operation);
    void phaseChanged(fw::RunPhase phase);
    // Once per run, after the step that ended it (its boxes first). What it
    // means for buttons and the program's end is the front end's to decide.
    void finished(const fw::RunOutcome& outcome);

  private:
    class GateDialogs;

    // The inbox: everything that happens to the run goes through here.
    void handle(const RunEvent& event);
    void dispatch(const RunEvent& event);
    void jobFinished(const RunEvent& event);
    // A message the upload's selection stopped at: its lines, then its
    // window (or the read-error box) in RunPhase::Message.
    void messageAsked(const RunEvent& event);
    // The message has gone: back to the transfer, which goes on.
    void messageClosed();
    // The only writer of phase_.
    void enter(RunPhase phase);
    // Ends the run: the outcome is completed, the phase becomes Finished and
    // finished() goes out.
    void finish(OutcomeKind kind, const std::string& reason, const TransportResult* r = nullptr);
    // A new job: results of the ones before are not heard of any more.
    uint64_t nextJob() { return ++job_; }
    // How a transport's end comes back: queued, on the window's thread.
    JobDone deliverTo(Transport transport);
    Report report();

    void start(const RunEvent& event);
    bool checkRouter();
    // The router's echo, on a worker: the run goes on in echoEnded.
    void startEcho(const std::string& address);
    void echoEnded(const TransportResult& r);
    void startUpgrade();
    void beginOutcome();
    void runMethods();
    void startTftp();
    void startProbe();
    void probeEnded(const LoginVerdict& verdict);
    bool refuseWithoutFile();
    void startHttp();
    void httpFinished(const TransportResult& result);
    void startFtp();
    void ftpDone(const TransportResult& r);
    void ftpFallback(const TransportResult& r);
    void reportLoginResult(const LoginVerdict& verdict);
    bool completionCheck(const std::string& sent, const std::string& lastError);
    void autoStart();
    void watchdogTick();
    void stalled();
    void tftpEnded(const TransportResult& r);
    void tftpComplete();
    void romDownload();
    bool romChecks(std::string* problem);
    void startRomRead();
    void romFtpDone(const TransportResult& r);
    void romOverHttp();
    void romHttpDone(const TransportResult& result);
    void stopJobs();
    // --check: where a transfer would start, the method's first step
    // without an image (FTP: the login), then the plan.
    void dryRun(UpgradeMethod method);
    void ftpChecked(const TransportResult& r);
    void planReady(const std::string& method);
    void refuseRomDryRun();
    // --backup: the ROM range read before the upload of `method`; the
    // upload starts only once it is complete.
    bool backupFirst(UpgradeMethod method);
    void backupDone(const TransportResult& r);
    // --confirm: the wait for the router after a successful upgrade.
    void startConfirm();
    void startLook();
    void confirmEnded(const ReturnVerdict& verdict);
    // The outcome is complete: the phase becomes Finished and finished() goes out.
    void complete();
    // The log line that names the target of a run that ended.
    void tellOutcome(const char* method, const TransportResult& r, bool ok);
    void tellRomOutcome(const char* method, bool ok);

    RunHost& host_;
    std::unique_ptr<Dialogs> dialogs_;  // the host's, silent once cancelled
    QTimer* timer_;
    RunPhase phase_ = RunPhase::Idle;
    QElapsedTimer inPhase_;  // since the phase was entered
    uint64_t job_ = 0;       // the job in hand; ends of earlier ones are dropped
    std::atomic<bool> cancelled_{false};
    std::atomic<int64_t> cancelledBytes_{0};  // what a cancelled transfer got across
    Watchdog watchdog_;
    RunPhase messageFrom_ = RunPhase::Idle;  // the transfer a message stands in
    std::function<void()> messageResume_;    // of the message shown
    uint64_t reports_ = 0;                   // counts reports: the last is the job in hand's
    uint64_t messages_ = 0;                  // counts messages shown
    std::optional<RunPhase> pausedIn_;       // a box holds the stop timer, paused in this phase
    RunTransports jobs_;
    std::unique_ptr<ReturnWatch> watch_;
    UpgradeRequest request_;  // of the run in hand
    RunInHand inHand_;        // what this run's steps carry on
    RunOutcome outcome_;
    bool terminating_ = false;
    bool requested_ = false;
    int handling_ = 0;         // depth of handle(): finished() waits for its end
    bool endPending_ = false;  // the run ended inside handle()
};

}  // namespace fw
