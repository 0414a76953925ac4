// What an upgrade run reports through: the window's seams. The main window
// is the host in the program; tests bring their own.
#pragma once

#include <cstdint>
#include <functional>

#include "package/message_entry.h"
#include "platform/ui_seams.h"

namespace fw {

class RunHost {
  public:
    virtual ~RunHost() = default;

    virtual LogPane& log() = 0;
    virtual StatusLine& status() = 0;
    virtual ProgressBar& progress() = 0;
    virtual Dialogs& dialogs() = 0;
    // Shows a packaged message without waiting; `closed` is called from the
    // event loop once it has closed by itself or by the user, and never
    // after closeMessageWindows().
    virtual void openMessage(const MessageEntry& entry, std::function<void()> closed) = 0;
    // Closes every message window and lets whoever waits on one go on.
    virtual void closeMessageWindows() = 0;
};

// What a run tells the window it runs for, at the moment it happens; the
// window decides what each means for its controls.
enum class WindowAsk : uint8_t {
    OfferUpgrade,        // Upgrade may be pressed again
    WithdrawUpgrade,     // not until something changes
    ShowLog,             // the run wants its log seen
    Exit,                // the run is over: as the Exit button
    ExitUnlessLogShown,  // the same, unless the user keeps the log open
    Close,               // the window goes, without the close query
    CloseUnlessLogShown,
    SearchAgain,  // Refresh, then Select
    // The run handled a tick or a job's end from the event loop: where it now
    // waits for the user, an unattended window may end.
    Settled
};

}  // namespace fw
