#include "ftp/ftp_upgrade.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>

#include "ftp/ftp_reply.h"
#include "ftp/upgrade_math.h"
#include "package/upload_selection.h"
#include "platform/unique_fd.h"

namespace fw {

namespace {

constexpr const char* kMessageOpenError = "Message file onen error : ";

// The size of a file by seeking to its end; -1 when it cannot be opened.
int64_t FileSize(const std::string& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return -1;
    const off_t size = ::lseek(fd.get(), 0, SEEK_END);
    return size < 0 ? -1 : size;
}

// A final reply after the file that says it was not stored. 429 is the
// router's verdict on the image, handled by the status rule.
bool FinalReplyFails(const std::string& line) {
    const auto code = ReplyCodeOf(line);
    return code && *code >= 400 && *code < 600 && *code != 429;
}

}  // namespace

// Passes lines on to the System Log and keeps the selection rule's line
// about a message file it could not open, for lastError.
class FtpUpgrade::WatchedLog : public LogPane {
  public:
    explicit WatchedLog(LogPane& log) : log_(log) {}
    void append(const std::string& line) override {
        if (line.rfind(kMessageOpenError, 0) == 0) openError = line;
        log_.append(line);
    }
    std::string openError;

  private:
    LogPane& log_;
};

FtpUpgrade::FtpUpgrade(FtpClient& client, UpgradeJob job, Report report, Finished finished,
                       std::function<void()> terminate)
    : FtpJob(client, std::move(report), std::move(finished), std::move(terminate)),
      job_(std::move(job)),
      log_(std::make_unique<WatchedLog>(report_.log)) {}

FtpUpgrade::~FtpUpgrade() = default;

void FtpUpgrade::start() {
    step([this] {
        prepareClient(job_.routerAddress, job_.port, job_.password);
        client_.onStatus = [this](const std::string& text) {
            // The router's verdict on an image arrives as its final reply.
            if (text.compare(0, 3, "429") != 0) return;
            event([this] {
                currentRow_ = kRejectedRow;
                lastError_ = "Incorrect upgrade file. Please check again!";
                log("Upgrade file error");
            });
        };
        selector_ =
            std::make_unique<UpgradeFileSelector>(kFtpSelection, job_.package, job_.romId, *log_);
        selector_->Reset();
        const int64_t total = selector_->CountUploadBytes();
        if (total < 0) {
            log("Get total upgrade fle length error");
            lastError_ = "Get total upgrade fle length error";
            end(TransportStatus::Failed);
            return;
        }
        totalLength_ = static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
        max_ = totalLength_;
        position_ = 0;
        report_.progress.setMax(totalLength_);
        report_.progress.setPosition(0);
        selector_->Reset();
        currentRow_ = -1;
        client_.login(then([this](const FtpOutcome& o) {
            if (!o.ok) {
                outerFailure(o.message);
                return;
            }
            // The login kept from an earlier job was gone: say why we logged in again.
            if (client_.closedByRouter()) log("FTP login closed by the router; logged in again");
            advance(LoginAdvance(totalLength_));
            stepLater([this] { nextRow(); });
        }));
    });
}

void FtpUpgrade::nextRow() {
    if (currentRow_ == kRejectedRow) {
        // lastError holds the text the status rule set.
        quitThen(TransportStatus::Failed);
        return;
    }
    currentRow_ += 1;
    selector_->state().CurrentRow = currentRow_;
    chosen(selector_->SelectNextFile(currentRow_, true));
}

void FtpUpgrade::chosen(int32_t row) {
    if (row == SELECT_MESSAGE) {
        // The run shows the message; the walk goes on behind it as a step
        // of its own once it has closed (a cancel meanwhile ends the job).
        if (!report_.showMessage) {
            stepLater([this] { chosen(selector_->ContinueSelection()); });
            return;
        }
        report_.showMessage(selector_->message(),
                            resumeLater([this] { chosen(selector_->ContinueSelection()); }));
        return;
    }
    currentRow_ = row;
    if (currentRow_ == SELECT_DONE) {
        lastError_ = "Upgrade Successfully !";
        client_.quit(then([this](const FtpOutcome& o) {
            // Every image is stored and the router said so: a QUIT that
            // fails now changes nothing of that.
            if (!o.ok) log("QUIT failed after the upgrade : " + WithoutLineEnd(o.message));
            log("Total upgrade file count in FTP mode: " + std::to_string(filesSent_));
            setStatus("Upgrade Successfully");
            end(TransportStatus::Ok);
        }));
        return;
    }
    if (currentRow_ == SELECT_NOTHING) {
        lastError_ = "FTP upgrade Failure !";
        log("Get error file index in FTP mode");
        quitThen(TransportStatus::Failed);
        return;
    }
    if (currentRow_ < 0 || currentRow_ >= job_.package.Count) {
        // A message file that cannot be opened: starting over would meet
        // it again and send the images before it twice, so the run ends.
        lastError_ = log_->openError.empty() ? std::string(kMessageOpenError) : log_->openError;
        quitThen(TransportStatus::Failed);
        return;
    }
    if (!client_.connected()) {
        lastError_ = "FTP connect failure in upgrading !";
        quitThen(TransportStatus::Failed);
        return;
    }

    const std::string& path = job_.package.Entries[currentRow_].Path;
    report_.moved();
    const int64_t size = FileSize(path);
    if (size < 0) {
        lastError_ = "Upgrade File Error";
        end(TransportStatus::ImageRefused);
        return;
    }
    client_.store(path, RemoteNameFor(path),
                  then([this, size](const FtpOutcome& o) { stored(o, size); }));
}

void FtpUpgrade::stored(const FtpOutcome& o, int64_t size) {
    if (!o.ok) {
        if (ReplyCodeText(o.message) == "550") {
            quitThen(TransportStatus::ImageRefused, [this] {
                setStatus("Please ReSelect Upgrade File Again.");
                log("Upgrade File Error");
                lastError_ = "Upgrade File Error";
            });
            return;
        }
        log("Unknow error1 in FTP mode:" + o.message);
        lastError_ = "Unknow exception :" + o.message;
        end(TransportStatus::Failed);  // the login stays open
        return;
    }
    if (FinalReplyFails(client_.FinalReply)) {
        // The router says the image was not stored: not a success.
        lastError_ = client_.FinalReply;
        log("Upgrade file not stored: " + client_.FinalReply);
        quitThen(TransportStatus::Failed);
        return;
    }
    advance(size);
    filesSent_ += 1;
    bytesSent_ += size;
    stepLater([this] { nextRow(); });
}

void FtpUpgrade::outerFailure(const std::string& message) {
    if (endIfPasswordRefused(message, "Password Error")) return;
    if (client_.connected()) return quitAfterUnknownFailure();
    log("Unknow error2 in FTP mode." + message);
    lastError_ = "Unknow exception2" + message;
    end(TransportStatus::Failed);
}

void FtpUpgrade::end(TransportStatus status) {
    TransportResult r;
    r.status = status;
    r.lastError = lastError_;
    r.upgradedSections = selector_ ? selector_->state().UpgradedSections : std::string();
    r.filesSent = filesSent_;
    r.bytesSent = bytesSent_;
    finish(r);
}

void FtpUpgrade::abnormalEnd() {
    // What the platform cannot express as one of the client's failures
    // (memory exhausted, a seam that broke): the run cannot be trusted any
    // more. No QUIT.
    report_.dialogs.messageBox(
        "Upgrade Abnormal Terminate and Please ReRun the program to ReUpgrade",
        "Upgrade Abnormal Terminate", Buttons::Ok, Icon::Error);
    if (terminate_) terminate_();
    end(TransportStatus::Failed);
}

}  // namespace fw
