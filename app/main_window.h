// The main window: router choice, password, file choice, Upgrade and Exit,
// the progress bar, the System Log and the status bar.
#pragma once

#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/layout_modes.h"
#include "app/run_host.h"
#include "app/upgrade_run.h"
#include "package/package_reader.h"
#include "package/package_table.h"
#include "package/settings_record.h"
#include "platform/automation.h"
#include "platform/qt/qt_seams.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStatusBar;

namespace fw {

class SearchWindow;
class TftpUpgrade;
class FtpTransport;

inline constexpr const char* kVersionLine = "Program Version V1.1.1d";
inline constexpr const char* kBuildLine = "Program build at 2002/01/31 pm 6:09";
inline constexpr const char* kDesignTitle = "Firmware Upgrade  V1.1.1";
inline constexpr const char* kRomModeTitle = "Device ROM data download V1.1.0";
extern const char* const kPasswordStyle;
// Shown when the password field refuses a key.
extern const char* const kPasswordFullTip;

// The window keeps its widgets, the layout modes and the wiring; the run in
// hand is an UpgradeRun, which reports through this window as its host.
class MainWindow : public QWidget, public RunHost {
    Q_OBJECT
  public:
    explicit MainWindow(Automation& automation, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Start-up: version lines, defaults, command line, package. `args` are
    // the arguments after the program name; `tempDir` ends with '/'.
    void FormCreate(const std::vector<std::string>& args, const std::string& exePath,
                    const std::string& tempDir);
    // True when start-up failed and the program must end before its loop.
    bool fatal() const { return fatal_; }

    // Where a packaged message is shown while the package is read.
    void setStartupMessageHandler(PackageReader::MessageHandler h) {
        startupMessages_ = std::move(h);
    }

    // The windows and transports created after this one.
    void setRefreshForm(SearchWindow* form) { refresh_ = form; }
    void setFtp(FtpTransport* ftp);
    void setTftpForm(TftpUpgrade* form);
    // Chooses files for Browse; the file dialog unless a test sets another.
    void setFileChooser(std::function<QStringList()> chooser) { chooseFiles_ = std::move(chooser); }

    // Actions of the window.
    void IPComBoxChange();    // Select
    void IPComBoxKeyPress();  // Enter in the IP box
    void IPReFreshClick();    // Refresh
    void BrowseClick();
    void PasswordComBoxChange();
    void ExitClick();
    // Engineering keys, with Alt held: F1-F3 anywhere in the window, F5
    // while Exit has the focus.
    void ExitKeyDown(int key, bool alt);
    void LayoutMode(int mode);
    void FormActivate();
    int32_t ApplySettingsRecord();
    void UpgradeClick();

    // Ends the program from wherever it is, nested waits included: they are
    // cancelled and unwind before the window closes.
    void Terminate() { run_->terminate(); }
    UpgradeRun& run() { return *run_; }

    ExitStatus exitStatus() const;

    // The seams handed to everything that reports to the user.
    LogPane& log() override { return *logPane_; }
    StatusLine& status() override { return *statusLine_; }
    ProgressBar& progress() override { return *progressBar_; }
    Dialogs& dialogs() override { return dialogsOverride_ ? *dialogsOverride_ : *dialogs_; }
    // Tests answer the boxes themselves.
    void setDialogs(Dialogs* dialogs) { dialogsOverride_ = dialogs; }
    void setTitle(const std::string& title);

    // Fields of the window (names as the rest of the program uses them).
    std::string ROMID;
    bool CommandLineMode = false;
    bool LogRequested = false;
    uint16_t ListDetail = 111;
    uint16_t FullHeight = 0;
    bool LogShown = false;
    PackageTable packageTable;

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

    PackageReader* reader() { return reader_.get(); }

    // The run's host.
    MessagePresenter messagePresenter() override;
    void closeMessageWindows() override;
    std::string routerAddress() override;
    std::string password() override;
    bool fileNamed() override;
    PackageTable package() override { return packageTable; }
    std::optional<std::string> routerModule(const std::string& address) override;
    bool routerAnswers(const std::string& address) override;
    bool logShown() override { return LogShown; }
    void showLog() override;
    void setUpgradeEnabled(bool enabled) override;
    void refreshAndSelect() override;
    void exitAction() override { ExitClick(); }
    void closeWindow() override;
    void runSettled() override { EndIfUnattended(); }

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void buildControls();
    void nameControls();
    void connectKeys();
    void FormClose();
    bool eventFilter(QObject* watched, QEvent* event) override;
    void EndIfUnattended();
    void applyLayout(const Layout& layout);
    void fail();

    Automation& automation_;
    std::unique_ptr<QtLogPane> logPane_;
    std::unique_ptr<QtStatusLine> statusLine_;
    std::unique_ptr<QtProgressBar> progressBar_;
    std::unique_ptr<QtDialogs> dialogs_;
    Dialogs* dialogsOverride_ = nullptr;
    std::unique_ptr<PackageReader> reader_;
    PackageReader::MessageHandler startupMessages_;
    SearchWindow* refresh_ = nullptr;
    std::unique_ptr<UpgradeRun> run_;
    std::function<QStringList()> chooseFiles_;
    RowHeights rows_;
    Layout layout_;
    bool fatal_ = false;
    bool activated_ = false;
    bool exitRequested_ = false;
    bool romWindow_ = false;  // ROM download: the rows for upgrading stay hidden
};

}  // namespace fw
