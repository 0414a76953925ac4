// What the main window does, without its widgets: the start, the router
// choice, the run in hand and its end. The window and a run without a window
// each show it through a FrontView, and the run reports through it as its
// host.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/front_view.h"
#include "app/layout_modes.h"
#include "engine/run_host.h"
#include "engine/upgrade_run.h"
#include "package/package_table.h"
#include "platform/automation.h"

namespace fw {

class RouterSearch;
class TftpUpgrade;
class FtpTransport;
class WindowStart;

inline constexpr const char* kVersionLine = "Program Version V1.1.1d";
inline constexpr const char* kBuildLine = "Program build at 2002/01/31 pm 6:09";
inline constexpr const char* kDesignTitle = "Firmware Upgrade  V1.1.1";
inline constexpr const char* kRomModeTitle = "Device ROM data download V1.1.0";

class Session : public QObject, public RunHost {
    Q_OBJECT
  public:
    Session(FrontView& view, Automation& automation);
    ~Session() override;

    FrontView& view() { return view_; }
    Automation& automation() { return automation_; }
    WindowStart& start() { return *start_; }
    UpgradeRun& run() { return *run_; }
    // The search and the transports, made after the session.
    void setSearch(RouterSearch* search) { search_ = search; }
    RouterSearch* search() { return search_; }
    void setFtp(FtpTransport* ftp) { run_->setFtp(ftp); }
    void setTftp(TftpUpgrade* tftp) { run_->setTftp(tftp); }

    // The front end is there for the first time: the kind of run is
    // decided (once).
    void activate();
    // The front end is asked to close: false when the user keeps it (a run
    // is going and they cancel). Otherwise the job in hand stops.
    bool closing();

    // The window's actions.
    void selectRouter();       // Select
    void lookUpTypedRouter();  // Enter in the IP box
    // Runs a search with Upgrade withdrawn: a press while it runs (its waits
    // run the event loop) would be lost, so none is offered.
    void searchWithUpgradeHeld(const std::function<void()>& search);
    void refreshClicked();  // Refresh
    void browseClicked();
    void passwordChanged();
    void upgradeClicked() { run_->upgrade(upgradeRequest()); }
    void exitClicked();
    // Engineering keys, with Alt held: F1-F3 anywhere in the window, F5
    // while Exit has the focus.
    void engineeringKey(int key, bool alt);
    void applyLayout(LayoutMode mode);
    void setTitle(const std::string& title);
    // The ROM download's title and rows, without the rows for upgrading.
    void enterRomMode();

    // Ends the program from wherever it is, nested waits included: they are
    // cancelled and unwind before the front end closes.
    // SIGTERM: the run in hand ends cancelled and the window closes.
    void Terminate();
    ExitStatus exitStatus() const;

    // The seams handed to everything that reports to the user.
    LogPane& log() override { return view_.logPane(); }
    StatusLine& status() override { return view_.statusLine(); }
    ProgressBar& progress() override { return view_.progressMeter(); }
    Dialogs& dialogs() override { return dialogsOverride_ ? *dialogsOverride_ : view_.boxes(); }
    // Tests answer the boxes themselves.
    void setDialogs(Dialogs* dialogs) { dialogsOverride_ = dialogs; }
    void openMessage(const MessageEntry& entry, std::function<void()> closed) override;
    void closeMessageWindows() override;

    // How the router list and the log show (names as the rest of the
    // program uses them), and the files the next run takes.
    uint16_t ListDetail = 111;
    bool LogShown = false;
    PackageTable packageTable;

    // What a run is asked to do, as the controls stand now.
    UpgradeRequest upgradeRequest();
    // The router address: the IP box up to its first blank.
    std::string routerAddress();
    // The listed router (its module, description and kind), or nothing when
    // it is not listed.
    std::optional<RouterRecord> listedRouter(const std::string& address);
    // The search's routers into the IP box.
    void listRouters();
    void showLog();           // the log layout
    void refreshAndSelect();  // Refresh, then Select
    void closeWindow();       // closes without the close query
    // A run ended: its buttons and the front end's end, by the table.
    void runEnded(const RunOutcome& o);
    // What to do next after a failed run: in the System Log and the status line.
    void tellAdvice(RunOutcome o);
    // The stop timer says an automatic put or the ROM get is due.
    void startDue(Operation operation);
    void runSettled() { EndIfUnattended(); }

  private:
    // The run's echo, on its worker: through the search's echo.
    bool routerAnswers(const std::string& address, int cancelFd);
    void EndIfUnattended();

    FrontView& view_;
    Automation& automation_;
    Dialogs* dialogsOverride_ = nullptr;
    RouterSearch* search_ = nullptr;
    std::unique_ptr<UpgradeRun> run_;
    std::unique_ptr<WindowStart> start_;
    Layout layout_;
    bool activated_ = false;
    bool exitRequested_ = false;
    bool romWindow_ = false;  // ROM download: the rows for upgrading stay hidden
};

}  // namespace fw
