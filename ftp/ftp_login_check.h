// FtpLoginCheck: a dry run's FTP step. Connects, reads the greeting and
// logs in as root with the user's password, exactly as the FTP upgrade
// begins, then QUITs before any PORT or STOR: the router learns of no file.
//
// Ends as the upgrade does, so the run treats them alike: Ok when the login
// was taken; Failed when there was no login (no server, a refused greeting,
// a silent router): HTTP is tried next; PasswordRefused.
#pragma once

#include "ftp/ftp_job.h"

namespace fw {

class FtpLoginCheck : public FtpJob {
  public:
    FtpLoginCheck(FtpClient& client, UpgradeJob job, Report report, Finished finished,
                  std::function<void()> terminate);

    void start() override;

  private:
    void outerFailure(const std::string& message) override;
    void end(TransportStatus status) override;
    void abnormalEnd() override;

    UpgradeJob job_;
};

}  // namespace fw
