// Asking the GUI thread for something (a message box, a message window)
// from a worker, and waiting for it.
#pragma once

#include <functional>

namespace fw {

// Runs `fn` on the GUI thread and waits until it has run. Called on the GUI
// thread, runs it at once. A worker QThread that is asked to stop gives up
// waiting and gets false: `fn` is dropped if it has not started, and whoever
// stops the worker is never held up by a box or window it asked for. False
// too when the application goes away first.
bool RunOnGuiThreadAndWait(std::function<void()> fn);

}  // namespace fw
