// The main window: router choice, password, file choice, Upgrade and Exit,
// the progress bar, the System Log and the status bar.
#pragma once

#include <QStringList>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/layout_modes.h"
#include "app/settings_record.h"
#include "app/watchdog.h"
#include "package/append_tool.h"
#include "package/package_table.h"
#include "platform/automation.h"
#include "platform/qt/qt_seams.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTimer;

namespace fw {

class TRefreshForm;
class TmyFTPForm;
class THTTPThread;
class TTFTPForm;

inline constexpr const char* kVersionLine = "Program Version V1.1.1d";
inline constexpr const char* kBuildLine = "Program build at 2002/01/31 pm 6:09";
inline constexpr const char* kDesignTitle = "Firmware Upgrade  V1.1.1";
inline constexpr const char* kRomModeTitle = "Device ROM data download V1.1.0";
extern const char* const kPasswordStyle;

class TUpgradeForm1 : public QWidget {
    Q_OBJECT
  public:
    explicit TUpgradeForm1(Automation& automation, QWidget* parent = nullptr);
    ~TUpgradeForm1() override;

    // Start-up: version lines, defaults, command line, package. `args` are
    // the arguments after the program name; `tempDir` ends with '/'.
    void FormCreate(const std::vector<std::string>& args, const std::string& exePath,
                    const std::string& tempDir);
    // True when start-up failed and the program must end before its loop.
    bool fatal() const { return fatal_; }

    // Where a packaged message is shown while the package is read.
    void setStartupMessageHandler(TAppendTool::MessageHandler h) {
        startupMessages_ = std::move(h);
    }

    // The windows created after this one.
    void setRefreshForm(TRefreshForm* form) { refresh_ = form; }
    void setFtpForm(TmyFTPForm* form) { ftp_ = form; }
    void setTftpForm(TTFTPForm* form) { tftp_ = form; }
    // Chooses files for Browse; the file dialog unless a test sets another.
    void setFileChooser(std::function<QStringList()> chooser) { chooseFiles_ = std::move(chooser); }

    // Actions of the window.
    void IPComBoxChange();    // Select
    void IPComBoxKeyPress();  // Enter in the IP box
    void IPReFreshClick();    // Refresh
    void BrowseClick();
    void PasswordComBoxChange();
    void ExitClick();
    // Engineering keys, with Alt held, while Exit has the focus.
    void ExitKeyDown(int key, bool alt);
    void LayoutMode(int mode);
    void FormActivate();
    int32_t ApplySettingsRecord();
    void UpgradeClick();
    void StopTimerTimer();

    // Ends the program from wherever it is, nested waits included: they are
    // cancelled and unwind before the window closes.
    void Terminate();
    // True while the HTTP worker has not finished.
    bool WorkerRunning() const;

    ExitStatus exitStatus() const;
    // The router address: the IP box text up to its first blank.
    std::string SelectedAddress() const;

    // The seams handed to everything that reports to the user.
    LogPane& log() { return *logPane_; }
    StatusLine& status() { return *statusLine_; }
    ProgressBar& progress() { return *progressBar_; }
    Dialogs& dialogs() { return dialogsOverride_ ? *dialogsOverride_ : *dialogs_; }
    // Tests answer the boxes themselves.
    void setDialogs(Dialogs* dialogs) { dialogsOverride_ = dialogs; }
    void setTitle(const std::string& title);

    // Fields of the window (names as the rest of the program uses them).
    std::string ROMID;
    uint8_t Flags = kDefaultFlags;
    uint16_t StopLimit = 20;
    bool MethodFirst = false;
    bool FactoryRelease = false;
    bool SectionCheck = false;
    bool CommandLineMode = false;
    bool PutRequested = false;
    bool RomMode = false;
    bool LogRequested = false;
    bool AutoRun = false;
    bool Interactive = false;
    uint16_t HaveFiles = 0;
    uint16_t UpgradeMethod = 0;
    uint16_t ListDetail = 111;
    uint16_t FullHeight = 0;
    bool LogShown = false;
    std::string PackageSections;
    PackageTable packageTable;
    SettingsRecord Settings;  // the values a get command line fills in
    std::atomic<uint16_t> UpgradeState{0};
    std::atomic<uint16_t> stopCounter{0};
    uint8_t MethodOrder = 0;
    std::string SentSections;
    // Set before the HTTP worker starts and not changed while it runs.
    std::string SelectedIP;
    std::string SelectedInfo;
    int32_t LoginResult = 0;
    int32_t TftpFileOpen = 0;  // the TFTP transfer's file-open flag
    // The router's web port for the login probe and the ROM read-back (tests
    // choose another).
    uint16_t WebPort = 80;

    // Widgets, named as the window's controls.
    QGroupBox* SearchGroup;
    QComboBox* IPComBox;
    QPushButton* IPReFresh;
    QGroupBox* PasswordGroup;
    QLineEdit* PasswordComBox;
    QGroupBox* UpgreadFileGroup;
    QLineEdit* UpdateFileName;
    QPushButton* Browse;
    QGroupBox* ToolGroup;
    QPushButton* Upgrade;
    QPushButton* Exit;
    QGroupBox* ProgressGroup;
    QProgressBar* ProgressBar1;
    QGroupBox* GSystemLog;
    LogView* Memo1;
    QStatusBar* StatusBar1;
    QTimer* StopTimer;

    TAppendTool* reader() { return reader_.get(); }

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void buildControls();
    void FormClose();
    bool eventFilter(QObject* watched, QEvent* event) override;
    void ReportLoginResult(int32_t code);
    void CompletionCheck(const std::string& lastError);
    void StartHttpWorker();
    void HttpWorkerBody();
    void FinishHttpWorker();
    void StartTftp();
    void RomDownload();
    void TftpComplete();
    std::string TftpUpgradedSections() const;
    void EndIfUnattended();
    void CloseWindow();
    void applyLayout(const Layout& layout);
    void fail();

    Automation& automation_;
    std::unique_ptr<QtLogPane> logPane_;
    std::unique_ptr<QtStatusLine> statusLine_;
    std::unique_ptr<QtProgressBar> progressBar_;
    std::unique_ptr<QtDialogs> dialogs_;
    Dialogs* dialogsOverride_ = nullptr;
    std::unique_ptr<TAppendTool> reader_;
    TAppendTool::MessageHandler startupMessages_;
    TRefreshForm* refresh_ = nullptr;
    TmyFTPForm* ftp_ = nullptr;
    TTFTPForm* tftp_ = nullptr;
    std::unique_ptr<THTTPThread> httpThread_;
    Watchdog watchdog_{stopCounter};
    bool terminating_ = false;
    std::atomic<bool> sectionsMatched_{true};
    std::function<QStringList()> chooseFiles_;
    RowHeights rows_;
    Layout layout_;
    bool fatal_ = false;
    bool activated_ = false;
    bool exitRequested_ = false;
    bool runRequested_ = false;  // a put or get run was asked for
    bool runSucceeded_ = false;
};

}  // namespace fw
