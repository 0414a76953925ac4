// FtpUpgrade: one FTP upgrade. Logs in as root with the user's password,
// walks the package table with the selection rule (handing each message file
// it stops at to the report, and going on once it has been shown) and stores
// every image it chooses under the name the image had in the package, one
// STOR each, all on the same login; then QUIT.
//
// Ends Ok when every chosen image was stored with a good final reply (a QUIT
// that fails after that is logged and changes nothing); Failed (lastError
// says why; the caller tries HTTP next); PasswordRefused; ImageRefused when
// an image cannot be opened, or the router answered 550.
#pragma once

#include <memory>

#include "ftp/ftp_job.h"

namespace fw {

class UpgradeFileSelector;

// The row mark of an image the router rejected ("429").
inline constexpr int32_t kRejectedRow = 1003;

class FtpUpgrade : public FtpJob {
  public:
    FtpUpgrade(FtpClient& client, UpgradeJob job, Report report, Finished finished,
               std::function<void()> terminate);
    ~FtpUpgrade() override;

    void start() override;

  private:
    // One pass of the walk: the next row, and what to do with it.
    void nextRow();
    // What the rule answered: a message to show first, an image, or the end.
    void chosen(int32_t row);
    void stored(const FtpOutcome& outcome, int64_t size);
    // The login or a QUIT failed outside an image's transfer.
    void outerFailure(const std::string& message) override;
    void end(TransportStatus status) override;
    void abnormalEnd() override;

    class WatchedLog;
    UpgradeJob job_;
    std::unique_ptr<WatchedLog> log_;
    std::unique_ptr<UpgradeFileSelector> selector_;
    int32_t totalLength_ = 0;
    int32_t currentRow_ = -1;
    int32_t filesSent_ = 0;
    int64_t bytesSent_ = 0;
};

}  // namespace fw
