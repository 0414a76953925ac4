// FtpTransport: what the upgrade run calls for FTP. It owns the FTP client
// (whose login outlives a job: a ROM read leaves it open and the next job
// reuses it) and runs one job at a time on the GUI thread's event loop.
//
//   startUpgrade  ends as FtpUpgrade does (ftp/ftp_upgrade.h)
//   startRomRead  ends as FtpRomRead does (ftp/ftp_rom_read.h)
//   startLoginCheck  ends as FtpLoginCheck does (ftp/ftp_login_check.h)
//
// `done` is called once, from the event loop, after the job has let go of
// the report. Cancelling:
//   - cancel(): the job stops at once and, once cancel() returns, touches
//     nothing handed to it and reports nothing more; `done` is NOT called.
//   - the report's `cancelled` flag: the job stops at its next step and
//     `done` is called with Cancelled.
// A start while a job runs is refused: `done` gets Failed with "Transfer in
// progress" and the running job goes on.
#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>

#include "ftp/ftp_client.h"
#include "transport/transport_job.h"

namespace fw {

class FtpJob;

class FtpTransport {
  public:
    FtpTransport();
    ~FtpTransport();
    FtpTransport(const FtpTransport&) = delete;
    FtpTransport& operator=(const FtpTransport&) = delete;

    // Asks the program to end, after a failure that leaves the run
    // untrustworthy; quits the Qt event loop unless the program sets another.
    std::function<void()> terminate;

    void startUpgrade(UpgradeJob job, Report report, JobDone done);
    void startRomRead(RomJob job, Report report, JobDone done);
    void startLoginCheck(UpgradeJob job, Report report, JobDone done);
    void cancel();

    bool running() const { return job_ != nullptr; }
    FtpClient& client() { return client_; }

  private:
    bool refuseWhileRunning(const JobDone& done);
    void finished(const TransportResult& result, JobDone done);
    // A job is destroyed from the event loop, never from inside its own
    // step: the step that ended it is over by then.
    void retire();

    FtpClient client_;
    std::unique_ptr<FtpJob> job_;
    // The context of what this posts to the event loop: gone first, so
    // nothing posted runs after this object.
    QObject posts_;
};

}  // namespace fw
