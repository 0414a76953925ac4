// One upgrade run, from the Upgrade action (or an automatic put, or a ROM
// get) to its outcome: the method order and its fallbacks, the login probe,
// the transports, the one-second stop timer and its watchdog, the completion
// codes, the section check and the ROM download. It knows no widgets: it
// reports through its host's seams and asks the host for the few window
// actions a run ends with.
#pragma once

#include <QObject>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/http_worker.h"
#include "app/run_codes.h"
#include "app/run_host.h"
#include "app/run_settings.h"
#include "app/watchdog.h"
#include "engine/phase_log.h"
#include "engine/run_outcome.h"
#include "package/transport_job.h"

class QTimer;

namespace fw {

class FtpTransport;
class TftpUpgrade;

class UpgradeRun : public QObject {
    Q_OBJECT
  public:
    explicit UpgradeRun(RunHost& host, QObject* parent = nullptr);
    ~UpgradeRun() override;

    void setTftp(TftpUpgrade* tftp) { tftp_ = tftp; }
    void setFtp(FtpTransport* ftp) { ftp_ = ftp; }

    RunSettings settings;

    // The Upgrade action. Ignored while a run is active.
    void upgrade();
    // One tick of the stop timer.
    void tick();
    void startTimer();
    void stopTimer();
    bool timerActive() const;

    // A run is under way: a transfer, the HTTP worker, the router's reboot
    // wait or the ROM read. Nothing may start another one then.
    bool active() const;
    UpgradeState state() const { return static_cast<UpgradeState>(state_.load()); }
    // Tests and the window's exit checks set the state of a run in hand.
    void setState(UpgradeState s);

    // The job in hand stops: the HTTP worker is asked to stop and whatever
    // it waits on lets go, TFTP and FTP are cancelled, message windows close.
    // No box appears for this run afterwards.
    void cancel();
    // cancel(), then the window closes once control is back in the loop.
    void terminate();
    bool cancelled() const { return cancelled_.load(); }
    bool terminating() const { return terminating_; }

    // Whether a run was asked for (a put or get, or Upgrade), and whether it
    // succeeded: the process exit status.
    void markRequested() { requested_ = true; }
    bool requested() const { return requested_; }
    bool succeeded() const { return succeeded_; }

    // How the last run ended (hasOutcome()), or what is known of one that
    // did not end (cancelled): the program's result and history read it.
    const RunOutcome& outcome() const { return outcome_; }
    bool hasOutcome() const { return hasOutcome_; }
    PhaseLog& phases() { return phases_; }

    // True while the HTTP worker has not finished.
    bool workerRunning() const;
    // The stop counter the watchdog reads (tests look at it).
    uint16_t stopCounter() const { return stopCounter_.load(); }
    QTimer* timer() const { return timer_; }

  private:
    class GateDialogs;

    Report report();
    void runMethods();
    void startTftp();
    bool probeLogin();
    void startHttp();
    TransportResult httpWorkerBody(const UpgradeJob& job, const Report& report,
                                   const RunSettings& settings);
    // Ends the HTTP worker and takes its outcome (nothing when none ran).
    std::optional<HttpWorker::Outcome> finishWorker();
    // From the worker: calls `member` on the window's thread. The post is made
    // under handBack_ and the member takes handBack_ first, so it sees what
    // the worker did before, and a thread checker sees it too (Qt's event
    // queue orders nothing it can see).
    void postFromWorker(const char* member);
    Q_INVOKABLE void httpSucceeded();
    Q_INVOKABLE void romReadEnded();
    void startFtp();
    void ftpDone(const TransportResult& r);
    void afterUpgrade();
    void reportLoginResult(int32_t code);
    bool completionCheck(const std::string& sent, const std::string& lastError,
                         const RunSettings& s, const Report& report);
    void autoStart();
    void watchdogTick();
    void stalled();
    void tftpComplete();
    void romDownload();
    void romOverHttp(const RomJob& job);
    // The status line and the log line that name the target of a run that ended.
    void tellOutcome(const char* method, const TransportResult& r, bool ok);
    void tellRomOutcome(const char* method, const RomJob& job, bool ok,
                        OutcomeKind failure = OutcomeKind::TransferFailed);
    // A run that ends before or beside a transfer: the kind and why.
    void endWith(OutcomeKind kind, const std::string& reason);
    // A transfer starts: the method joins those tried, and the router is reached.
    void noteMethod(const char* method);

    RunHost& host_;
    std::unique_ptr<Dialogs> dialogs_;  // the host's, silent once cancelled
    QTimer* timer_;
    std::atomic<uint16_t> state_{0};
    std::atomic<uint16_t> stopCounter_{0};
    std::atomic<bool> cancelled_{false};
    Watchdog watchdog_{stopCounter_};
    TftpUpgrade* tftp_ = nullptr;
    FtpTransport* ftp_ = nullptr;
    bool ftpBusy_ = false;
    std::unique_ptr<HttpWorker> worker_;
    std::mutex handBack_;
    UpgradeJob job_;
    RomJob romJob_;               // the ROM read on the worker
    uint16_t httpPort_ = 0;       // where the login probe found the web server
    std::string sentSections_;    // of the last transfer that succeeded
    TransportResult lastResult_;  // of the last transfer; the worker's once it is joined
    std::atomic<bool> sectionsMatched_{true};  // the worker's completion check
    bool terminating_ = false;
    bool requested_ = false;
    bool succeeded_ = false;
    bool noFile_ = false;
    RunOutcome outcome_;
    bool hasOutcome_ = false;
    PhaseLog phases_;
};

}  // namespace fw
