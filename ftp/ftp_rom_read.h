// FtpRomRead: one ROM read over FTP. Logs in as root with the user's
// password and retrieves the file that stands for the ROM range
// ("start#length" in decimal) with RETR, into a new file beside the output
// path that is renamed into place only when every byte asked for arrived
// and the router's final reply did not say otherwise. The login is left
// open (no QUIT).
//
// Ends Ok when the file is complete; Failed on a login or connection
// failure, or when the router has no such range ("550"): the caller tries
// HTTP next; PasswordRefused; GaveUp on any other failure during the
// retrieval (lastError says which; the caller logs it): a short read, the
// data stalled, the output path refused.
#pragma once

#include <memory>

#include "ftp/ftp_job.h"

namespace fw {

class RomFile;

class FtpRomRead : public FtpJob {
  public:
    FtpRomRead(FtpClient& client, RomJob job, Report report, Finished finished,
               std::function<void()> terminate);
    ~FtpRomRead() override;

    void start() override;

  private:
    void retrieved(const FtpOutcome& outcome);
    void outerFailure(const std::string& message) override;
    void loggedIn(const FtpOutcome& outcome);
    // Ends a read that did not complete; says where what arrived was kept.
    void dropOutput();
    void end(TransportStatus status) override;
    // What arrived is kept as the .partial now, not when the job is dropped:
    // the run's result names it.
    void cancelled() override { dropOutput(); }
    void abnormalEnd() override;

    class Output;
    RomJob job_;
    std::string remoteName_;
    std::unique_ptr<Output> output_;
};

}  // namespace fw
