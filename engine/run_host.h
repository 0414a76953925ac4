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

}  // namespace fw
