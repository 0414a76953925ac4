// FtpLoginCheck: a dry run's FTP step. Connects, reads the greeting and
// logs in as root with the user's password, exactly as the FTP upgrade
// begins, then QUITs before any PORT or STOR: the router learns of no file.
//
// Result codes, as the upgrade's so the run treats them alike: 1 the login
// was taken; -1 no login (no server, a refused greeting, a silent router):
// HTTP is tried next; -2 password refused.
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
    void end(int32_t code) override;
    void abnormalEnd() override;

    UpgradeJob job_;
};

}  // namespace fw
