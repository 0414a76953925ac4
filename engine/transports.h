// The program's upgrade transports behind the one contract: TFTP and FTP on
// the window's event loop; the HTTP upload and the login probe block on the
// network, so they run on a worker thread and hand their end back on the
// window's thread.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "engine/http_worker.h"
#include "engine/job_transport.h"
#include "platform/unique_fd.h"

namespace fw {

class FtpTransport;
class TftpUpgrade;

class TftpJobs : public JobTransport {
  public:
    explicit TftpJobs(TftpUpgrade& tftp) : tftp_(tftp) {}
    void start(const UpgradeJob& job, const Report& report, JobDone done) override;
    void cancel() override;
    bool running() const override;

  private:
    TftpUpgrade& tftp_;
};

class FtpJobs : public JobTransport {
  public:
    explicit FtpJobs(FtpTransport& ftp) : ftp_(ftp) {}
    void start(const UpgradeJob& job, const Report& report, JobDone done) override;
    void cancel() override;
    bool running() const override;

  private:
    FtpTransport& ftp_;
};

// A dry run's FTP step: the login, then QUIT (ftp/ftp_login_check.h).
class FtpCheckJobs : public JobTransport {
  public:
    explicit FtpCheckJobs(FtpTransport& ftp) : ftp_(ftp) {}
    void start(const UpgradeJob& job, const Report& report, JobDone done) override;
    void cancel() override;
    bool running() const override;

  private:
    FtpTransport& ftp_;
};

// The ROM read over FTP, on the FTP client the upgrades share.
class FtpRomJobs : public RomTransport {
  public:
    explicit FtpRomJobs(FtpTransport& ftp) : ftp_(ftp) {}
    void start(const RomJob& job, const Report& report, JobDone done) override;
    void cancel() override;
    bool running() const override;

  private:
    FtpTransport& ftp_;
    bool mine_ = false;  // the FTP client's job in hand is a ROM read of ours
};

// One blocking job at a time on a worker thread; its outcome comes back on
// the window's thread, unless it was cancelled or replaced meanwhile.
class WorkerSlot : public QObject {
    Q_OBJECT
  public:
    using Done = std::function<void(const HttpWorker::Outcome&)>;
    WorkerSlot();
    ~WorkerSlot() override;
    void start(std::function<HttpWorker::Outcome()> body, Done done);
    // The job's socket waits watch cancelSource(): a cancel ends them at once.
    void cancel();
    // cancel(), and waits until the worker has ended: for a job whose waits
    // all watch the cancel source, and whose seams may go once this returns.
    void stop();
    bool running() const;
    int cancelSource() const { return cancel_.get(); }

  private:
    // The worker posts under handBack_ and this takes handBack_ first, so it
    // sees what the worker did, and a thread checker sees it too (Qt's event
    // queue orders nothing it can see).
    Q_INVOKABLE void workerEnded();
    std::optional<HttpWorker::Outcome> join();

    std::unique_ptr<HttpWorker> worker_;
    Done done_;
    quint64 generation_ = 0;  // of the worker in hand
    quint64 ended_ = 0;       // the last worker that ended; under handBack_
    std::mutex handBack_;
    UniqueFd cancel_;  // an eventfd, readable once cancelled
};

class HttpJobs : public JobTransport {
  public:
    void start(const UpgradeJob& job, const Report& report, JobDone done) override;
    void cancel() override { slot_.cancel(); }
    bool running() const override { return slot_.running(); }

  private:
    WorkerSlot slot_;
};

// The ROM read over HTTP, on a worker. A read that threw ends Aborted.
class HttpRomJobs : public RomTransport {
  public:
    void start(const RomJob& job, const Report& report, JobDone done) override;
    // Waits for the worker (its waits watch the cancel): once this returns,
    // what arrived is kept in the .partial, for the run's result to name.
    void cancel() override { slot_.stop(); }
    bool running() const override { return slot_.running(); }

  private:
    WorkerSlot slot_;
};

// The router login probe, as the contract's sibling: Ok with the web port;
// PasswordRefused; Failed with the text of the box that says why (empty for
// a failure of no known kind); Aborted when the probe threw, with why. On
// every road, the method the router's firmware asks for.
struct LoginVerdict {
    TransportStatus status = TransportStatus::Failed;
    uint16_t webPort = 0;
    uint16_t method = 0;
    std::string text;

    bool ok() const { return status == TransportStatus::Ok; }
};

class LoginCheck {
  public:
    using Done = std::function<void(const LoginVerdict&)>;
    virtual ~LoginCheck() = default;
    // `done` is called once on the window's thread, unless cancel() came first.
    virtual void start(const UpgradeJob& job, uint16_t method, uint16_t webPort, LogPane& log,
                       Done done) = 0;
    virtual void cancel() = 0;
    virtual bool running() const = 0;
};

class ProbeJobs : public LoginCheck {
  public:
    void start(const UpgradeJob& job, uint16_t method, uint16_t webPort, LogPane& log,
               Done done) override;
    void cancel() override { slot_.cancel(); }
    bool running() const override { return slot_.running(); }

  private:
    WorkerSlot slot_;
};

}  // namespace fw
