// What an upgrade run needs from the window it runs for: its seams, what
// the user chose, and the few window actions a run ends with. The main
// window is the host in the program; tests bring their own.
#pragma once

#include <optional>
#include <string>

#include "engine/run_outcome.h"
#include "package/message_entry.h"
#include "package/package_table.h"
#include "platform/ui_seams.h"

namespace fw {

class RunHost {
  public:
    virtual ~RunHost() = default;

    virtual LogPane& log() = 0;
    virtual StatusLine& status() = 0;
    virtual ProgressBar& progress() = 0;
    virtual Dialogs& dialogs() = 0;
    virtual MessagePresenter messagePresenter() = 0;
    // Closes every message window and lets whoever waits on one go on.
    virtual void closeMessageWindows() = 0;

    // What the user chose: the router address (the IP box up to its first
    // blank), the password, whether a file is named, and the package.
    virtual std::string routerAddress() = 0;
    virtual std::string password() = 0;
    virtual bool fileNamed() = 0;
    virtual PackageTable package() = 0;
    // The listed router (its module, description and kind), or nothing when
    // it is not listed.
    virtual std::optional<RouterRecord> listedRouter(const std::string& address) = 0;
    // Whether the router answers an ICMP echo. Called on a worker thread, so
    // the window's thread goes on painting; the echo gives up, unanswered,
    // once `cancelFd` becomes readable.
    virtual bool routerAnswers(const std::string& address, int cancelFd) = 0;

    virtual bool logShown() = 0;
    virtual void showLog() = 0;  // the log layout
    virtual void setUpgradeEnabled(bool enabled) = 0;
    virtual void refreshAndSelect() = 0;  // Refresh, then Select
    virtual void exitAction() = 0;        // as the Exit button
    virtual void closeWindow() = 0;       // closes without the close query
    // The run handled a tick or a job ended from the event loop: where it now
    // waits for the user, an unattended window may end.
    virtual void runSettled() = 0;
};

}  // namespace fw
