// Lets the user interface run while the FTP client waits: pending events
// (repaints, timers, the stop timer, message windows) are handled between
// attempts, so the window stays alive inside a transfer.
#pragma once

namespace fw {

// Handles the events waiting on this thread; nothing without an application.
void PumpEvents();

}  // namespace fw
