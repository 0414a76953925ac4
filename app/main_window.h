// The main window: router choice, password, file choice, Upgrade and Exit,
// the progress bar, the System Log and the status bar.
#pragma once

#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "app/layout_modes.h"
#include "app/window_controls.h"
#include "engine/run_host.h"
#include "engine/upgrade_run.h"
#include "package/package_table.h"
#include "platform/automation.h"
#include "platform/qt/qt_seams.h"

namespace fw {

class BatchWindow;
class SearchWindow;
class TftpUpgrade;
class FtpTransport;
class WindowStart;

inline constexpr const char* kVersionLine = "Program Version V1.1.1d";
inline constexpr const char* kBuildLine = "Program build at 2002/01/31 pm 6:09";
inline constexpr const char* kDesignTitle = "Firmware Upgrade  V1.1.1";
inline constexpr const char* kRomModeTitle = "Device ROM data download V1.1.0";

// The window keeps its controls, the layout modes and the wiring; how it
// starts is a WindowStart, and the run in hand an UpgradeRun, which reports
// through this window as its host.
class MainWindow : public QWidget, public WindowControls, public RunHost {
    Q_OBJECT
  public:
    explicit MainWindow(Automation& automation, QWidget* parent = nullptr);
    ~MainWindow() override;

    WindowStart& start() { return *start_; }
    UpgradeRun& run() { return *run_; }
    // The windows and transports created after this one.
    void setRefreshForm(SearchWindow* form) { refresh_ = form; }
    SearchWindow* searchWindow() { return refresh_; }
    void setFtp(FtpTransport* ftp) { run_->setFtp(ftp); }
    void setTftpForm(TftpUpgrade* form) { run_->setTftp(form); }
    // Chooses files for Browse; the file dialog unless a test sets another.
    void setFileChooser(std::function<QStringList()> chooser) { chooseFiles_ = std::move(chooser); }

    // Actions of the window.
    void selectRouter();       // Select
    void lookUpTypedRouter();  // Enter in the IP box
    // Runs a search with Upgrade disabled: a press while it runs (its waits
    // run the event loop) would be lost, so none is offered.
    void searchWithUpgradeHeld(const std::function<void()>& search);
    void refreshClicked();  // Refresh
    void browseClicked();
    void passwordChanged();
    void upgradeClicked() { run_->upgrade(upgradeRequest()); }
    // "Upgrade several...": the routers found, each by a run of its own.
    BatchWindow* upgradeSeveral();
    void exitClicked();
    // Engineering keys, with Alt held: F1-F3 anywhere in the window, F5
    // while Exit has the focus.
    void engineeringKey(int key, bool alt);
    void applyLayout(LayoutMode mode);
    void setTitle(const std::string& title);
    // The ROM download's title and window, without the rows for upgrading.
    void enterRomMode();

    // Ends the program from wherever it is, nested waits included: they are
    // cancelled and unwind before the window closes.
    void Terminate() { run_->terminate(); }
    ExitStatus exitStatus() const;

    // The seams handed to everything that reports to the user.
    LogPane& log() override { return *logPane_; }
    StatusLine& status() override { return *statusLine_; }
    ProgressBar& progress() override { return *progressBar_; }
    Dialogs& dialogs() override { return dialogsOverride_ ? *dialogsOverride_ : *dialogs_; }
    // Tests answer the boxes themselves.
    void setDialogs(Dialogs* dialogs) { dialogsOverride_ = dialogs; }

    // How the router list and the log show (names as the rest of the
    // program uses them), and the files the next run takes.
    uint16_t ListDetail = 111;
    bool LogShown = false;
    PackageTable packageTable;

    // The run's host.
    MessagePresenter messagePresenter() override;
    void closeMessageWindows() override;

    // What a run is asked to do, as the controls stand now.
    UpgradeRequest upgradeRequest();
    // The router address: the IP box up to its first blank.
    std::string routerAddress();
    // The listed router (its module, description and kind), or nothing when
    // it is not listed.
    std::optional<RouterRecord> listedRouter(const std::string& address);
    void showLog();           // the log layout
    void refreshAndSelect();  // Refresh, then Select
    void closeWindow();       // closes without the close query
    // A run is under way or ended: what its word means for the window.
    void runAsks(WindowAsk ask);
    // What to do next after a failed run: in the System Log and the status line.
    void tellAdvice(RunOutcome o);
    // The stop timer says an automatic put or the ROM get is due.
    void startDue(Operation operation);
    void runSettled() { EndIfUnattended(); }

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The run's echo, on its worker: through the search window's echo.
    bool routerAnswers(const std::string& address, int cancelFd);
    void EndIfUnattended();

    Automation& automation_;
    std::unique_ptr<QtLogPane> logPane_;
    std::unique_ptr<QtStatusLine> statusLine_;
    std::unique_ptr<QtProgressBar> progressBar_;
    std::unique_ptr<QtDialogs> dialogs_;
    Dialogs* dialogsOverride_ = nullptr;
    SearchWindow* refresh_ = nullptr;
    std::unique_ptr<UpgradeRun> run_;
    std::unique_ptr<WindowStart> start_;
    std::function<QStringList()> chooseFiles_;
    Layout layout_;
    bool activated_ = false;
    bool exitRequested_ = false;
    bool romWindow_ = false;  // ROM download: the rows for upgrading stay hidden
    BatchWindow* batchWindow_ = nullptr;
};

}  // namespace fw
