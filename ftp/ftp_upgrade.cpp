// FtpUpgrade: log in as root, walk the package table with the selection
// rule and store every chosen image under its package name, one STOR each.
#include <fcntl.h>
#include <unistd.h>

#include <limits>

#include "ftp/ftp_errors.h"
#include "ftp/ftp_reply.h"
#include "ftp/my_ftp_form.h"
#include "ftp/upgrade_math.h"
#include "tftp/file_selection.h"

namespace fw {

namespace {

constexpr const char* kPasswordText = "Incorrect password. Please check and input again!";
constexpr const char* kMessageOpenError = "Message file onen error : ";

// Passes lines on to the System Log and keeps the selection rule's line
// about a message file it could not open, for LastError.
class WatchedLog : public LogPane {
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

// The size of a file by seeking to its end; -1 when it cannot be opened.
int64_t FileSize(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    const off_t size = ::lseek(fd, 0, SEEK_END);
    ::close(fd);
    return size < 0 ? -1 : size;
}

// A final reply after the file that says it was not stored. 429 is the
// router's verdict on the image, handled by the status rule.
bool FinalReplyFails(const std::string& line) {
    const auto code = ReplyCodeOf(line);
    return code && *code >= 400 && *code < 600 && *code != 429;
}

}  // namespace

int32_t TmyFTPForm::FtpUpgrade(std::atomic<uint16_t>& stopCounter, LogPane& log, StatusLine& status,
                               ProgressBar& progress, const PackageTable& package,
                               const std::string& routerAddress, const std::string& romId,
                               const std::string& password) {
    filesSent_ = 0;
    UpgradedSections.clear();
    WatchedLog watched(log);
    SeamsHeld held{*this};
    log_ = &watched;
    status_ = &status;
    progress_ = &progress;
    PrepareClient(routerAddress, password);

    UpgradeFileSelector selector(kFtpSelection, package, romId, watched, dialogs_, showMessage_);
    selector.Reset();
    const int64_t total = selector.CountUploadBytes();
    if (total < 0) {
        watched.append("Get total upgrade fle length error");
        LastError = "Get total upgrade fle length error";
        return -1;
    }
    totalLength_ = static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
    max_ = totalLength_;
    position_ = 0;
    progress.setMax(totalLength_);
    progress.setPosition(0);
    selector.Reset();
    currentRow_ = -1;

    int32_t result = -1;
    try {
        OrbFTP1.Connect();
        Advance(LoginAdvance(totalLength_));
        result = UpgradeLoop(stopCounter, package, selector, watched, watched.openError);
    } catch (const FrameworkException& e) {
        const std::string message = e.Message();
        if (ReplyCodeText(message) == "530") {
            QuietDisconnect();
            watched.append("Password Error");
            LastError = kPasswordText;
            SetStatus(kPasswordText);
            result = -2;
        } else if (OrbFTP1.Connected()) {
            QuietDisconnect();
            SetStatus("Unknow exception terminate.");
            watched.append("Unknow exception in FTP mode while connected");
            LastError = "Unknow exception";
            result = -1;
        } else {
            watched.append("Unknow error2 in FTP mode." + message);
            LastError = "Unknow exception2" + message;
            result = -1;
        }
    }
    UpgradedSections = selector.state().UpgradedSections;
    return result;
}

int32_t TmyFTPForm::UpgradeLoop(std::atomic<uint16_t>& stopCounter, const PackageTable& package,
                                UpgradeFileSelector& selector, LogPane& log,
                                const std::string& openErrorLine) {
    for (;;) {
        if (currentRow_ == kRejectedRow) {
            // LastError holds the text the status rule set.
            OrbFTP1.Disconnect();
            return -1;
        }
        currentRow_ += 1;
        selector.state().CurrentRow = currentRow_;
        currentRow_ = selector.SelectNextFile(currentRow_, true);

        if (currentRow_ == SELECT_DONE) {
            LastError = "Upgrade Successfully !";
            OrbFTP1.Disconnect();
            log.append("Total upgrade file count in FTP mode: " + std::to_string(filesSent_));
            SetStatus("Upgrade Successfully");
            return 1;
        }
        if (currentRow_ == SELECT_NOTHING) {
            LastError = "FTP upgrade Failure !";
            log.append("Get error file index in FTP mode");
            OrbFTP1.Disconnect();
            return -1;
        }
        if (currentRow_ < 0 || currentRow_ >= package.Count) {
            // A message file that cannot be opened: starting over would meet
            // it again and send the images before it twice, so the run ends.
            LastError = openErrorLine.empty() ? std::string(kMessageOpenError) : openErrorLine;
            OrbFTP1.Disconnect();
            return -1;
        }
        if (!OrbFTP1.Connected()) {
            LastError = "FTP connect failure in upgrading !";
            OrbFTP1.Disconnect();
            return -1;
        }

        try {
            const std::string& path = package.Entries[currentRow_].Path;
            const std::string remote = RemoteNameFor(path);
            stopCounter = 0;
            const int64_t size = FileSize(path);
            if (size < 0) {
                LastError = "Upgrade File Error";
                return -4;
            }
            OrbFTP1.Upload(path, remote);
            if (FinalReplyFails(OrbFTP1.FinalReply)) {
                // The router says the image was not stored: not a success.
                LastError = OrbFTP1.FinalReply;
                log.append("Upgrade file not stored: " + OrbFTP1.FinalReply);
                OrbFTP1.Disconnect();
                return -1;
            }
            Advance(size);
            filesSent_ += 1;
        } catch (const FrameworkException& e) {
            const std::string message = e.Message();
            if (ReplyCodeText(message) == "550") {
                OrbFTP1.Disconnect();
                SetStatus("Please ReSelect Upgrade File Again.");
                log.append("Upgrade File Error");
                LastError = "Upgrade File Error";
                return -4;
            }
            log.append("Unknow error1 in FTP mode:" + message);
            LastError = "Unknow exception :" + message;
            return -1;
        } catch (const std::exception&) {
            // What the platform cannot express as one of the client's
            // failures (memory exhausted, a library's own error): the run
            // cannot be trusted any more.
            dialogs_.messageBox(
                "Upgrade Abnormal Terminate and Please ReRun the program to "
                "ReUpgrade",
                "Upgrade Abnormal Terminate", Buttons::Ok, Icon::Error);
            if (Terminate) Terminate();
            return -1;
        }
    }
}

}  // namespace fw
