// TmyFTPForm: the hidden form that hosts the FTP client OrbFTP1 and runs the
// two FTP jobs: FtpUpgrade (one STOR per chosen image, all on one login) and
// FtpGetRom (one RETR of a ROM range). Both run on the GUI thread and keep
// the window alive while they wait; they report through the UI seams and
// leave their result text in LastError.
#pragma once

#include <QObject>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "ftp/orb_ftp.h"
#include "package/message_entry.h"
#include "package/package_table.h"
#include "platform/ui_seams.h"

namespace fw {

class UpgradeFileSelector;

// The row mark of an image the router rejected ("429").
inline constexpr int32_t kRejectedRow = 1003;

class TmyFTPForm : public QObject {
    Q_OBJECT
  public:
    // `dialogs` answers the selection rule's and the abnormal-end boxes;
    // `showMessage` shows packaged message files (MessageWindowPresenter()
    // in the program).
    TmyFTPForm(Dialogs& dialogs, MessagePresenter showMessage, QObject* parent = nullptr);
    ~TmyFTPForm() override;

    TOrbFTP OrbFTP1;
    // The result or failure text of the last FtpUpgrade or FtpGetRom.
    std::string LastError;
    // Section letters of the images the last FtpUpgrade chose.
    std::string UpgradedSections;
    // The router's FTP control port; 21 unless a test chooses another.
    uint16_t FtpPort = kFtpPort;
    // Asks the program to end (after an abnormal failure); quits the Qt
    // event loop unless the program sets another.
    std::function<void()> Terminate;

    // 1: every chosen image stored and QUIT sent; -1: failed (LastError says
    // why; the driver tries HTTP next); -2: password refused; -4: an image
    // cannot be opened or the router answered 550. `stopCounter` is set to
    // 0 before each image.
    int32_t FtpUpgrade(std::atomic<uint16_t>& stopCounter, LogPane& log, StatusLine& status,
                       ProgressBar& progress, const PackageTable& package,
                       const std::string& routerAddress, const std::string& romId,
                       const std::string& password);

    // 1: `remoteName` ("start#length") retrieved into `localPath`, the login
    // left open; -1: login, connection or "550"; -2: password refused; -3:
    // any other failure (LastError holds the first three characters of the
    // failure's text; the bytes received stay in the file).
    int32_t FtpGetRom(LogPane& log, StatusLine& status, ProgressBar& progress,
                      const std::string& routerAddress, const std::string& password,
                      const std::string& remoteName, const std::string& localPath);

    void FormActivate() { filesSent_ = 0; }
    int32_t FilesSent() const { return filesSent_; }
    // The program is ending: every wait of the client gives up at once, so
    // the job in hand unwinds and returns.
    void Cancel() { OrbFTP1.Stop(); }

  private:
    void OrbFTP1Connect();
    void OrbFTP1Status(const std::string& text);
    void OrbFTP1PacketSent();
    void OrbFTP1PacketRecvd();
    void OrbFTP1Error(uint16_t number, const std::string& text);
    void OrbFTP1Failure(bool& handled, FtpCommand command);

    void PrepareClient(const std::string& routerAddress, const std::string& password);
    // The seams of one call are held only for its length: nothing the
    // client raises later may reach a log or bar that is gone.
    struct SeamsHeld {
        TmyFTPForm& form;
        ~SeamsHeld() {
            form.log_ = nullptr;
            form.status_ = nullptr;
            form.progress_ = nullptr;
        }
    };
    void SetStatus(const std::string& text);
    void Advance(int64_t by);
    // QUIT where a failure of it must not replace the outcome in hand.
    void QuietDisconnect();
    int32_t UpgradeLoop(std::atomic<uint16_t>& stopCounter, const PackageTable& package,
                        UpgradeFileSelector& selector, LogPane& log,
                        const std::string& openErrorLine);

    Dialogs& dialogs_;
    MessagePresenter showMessage_;
    LogPane* log_ = nullptr;
    StatusLine* status_ = nullptr;
    ProgressBar* progress_ = nullptr;
    int32_t totalLength_ = 0;
    int32_t currentRow_ = -1;
    int32_t filesSent_ = 0;
    int64_t position_ = 0;
    int max_ = 0;
    std::string lastStatus_;
    std::chrono::steady_clock::time_point lastStatusAt_;
};

}  // namespace fw
