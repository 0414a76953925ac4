// FtpTransport: what the upgrade run calls for FTP. It owns the FTP client
// (whose login outlives a job: a ROM read leaves it open and the next job
// reuses it) and runs one job at a time on the GUI thread's event loop.
//
//   startUpgrade  codes of FtpUpgrade (ftp/ftp_upgrade.h): 1, -1, -2, -4
//   startRomRead  codes of FtpRomRead (ftp/ftp_rom_read.h): 1, -1, -2, -3
//   startLoginCheck  codes of FtpLoginCheck (ftp/ftp_login_check.h): 1, -1, -2
//
// `done` is called once, from the event loop, after the job has let go of
// the report. Cancelling:
//   - cancel(): the job stops at once and, once cancel() returns, touches
//     nothing handed to it and reports nothing more; `done` is NOT called.
//   - the report's `cancelled` flag: the job stops at its next step and
//     `done` is called with kCancelled.
// A start while a job runs is refused: `done` gets -1 with "Transfer in
// progress" and the running job goes on.
#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "ftp/ftp_client.h"
#include "package/transport_job.h"

namespace fw {

class FtpJob;

// Codes of an FTP TransportResult besides 1 (success) and kCancelled.
inline constexpr int32_t kFtpFailed = -1;  // HTTP is tried next
inline constexpr int32_t kFtpPasswordRefused = -2;
inline constexpr int32_t kFtpOtherFailure = -3;  // ROM read: give up
inline constexpr int32_t kFtpImageRefused = -4;  // an image missing or refused ("550")

constexpr TransportStatus FtpStatus(int32_t code) {
    switch (code) {
        case kFtpPasswordRefused:
            return TransportStatus::PasswordRefused;
        case kFtpImageRefused:
            return TransportStatus::ImageRefused;
        case kFtpOtherFailure:
            return TransportStatus::GaveUp;
        default:
            return PlainStatus(code);
    }
}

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
    // A job is destroyed from the event loop, never from inside its own step.
    void retire();
    void dropRetired(int delayMs);

    FtpClient client_;
    std::unique_ptr<FtpJob> job_;
    std::vector<std::unique_ptr<FtpJob>> retired_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // The context of what this posts to the event loop: gone first, so
    // nothing posted runs after this object.
    QObject posts_;
};

}  // namespace fw
