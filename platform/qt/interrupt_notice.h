// A --json run must end with its result, also when it is interrupted: the
// first SIGINT, SIGTERM, SIGHUP or SIGQUIT becomes a call on the GUI thread
// (which cancels the run and lets the program end as usual); a second one
// goes to the handler that was there before (the temporary folder's, which
// ends the process at once). A signal inherited as ignored (nohup, a
// background job's SIGINT) stays ignored.
#pragma once

#include <functional>

namespace fw {

// Once per process, after the other handlers are in place. `onInterrupt`
// runs on the GUI thread with the signal's number.
void CatchInterruptOnce(std::function<void(int signal)> onInterrupt);

// Readable from the first caught signal on, and never drained: a thread that
// must stop at once (a transfer's) watches it rather than wait for the GUI
// thread's call. -1 before CatchInterruptOnce.
int InterruptFd();

}  // namespace fw
