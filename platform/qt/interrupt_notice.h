// A --json run must end with its result, also when it is interrupted: the
// first SIGINT or SIGTERM becomes a call on the GUI thread (which cancels
// the run and lets the program end as usual); a second one goes to the
// handler that was there before (the temporary folder's, which ends the
// process at once).
#pragma once

#include <functional>

namespace fw {

// Once per process, after the other handlers are in place. `onInterrupt`
// runs on the GUI thread with the signal's number.
void CatchInterruptOnce(std::function<void(int signal)> onInterrupt);

}  // namespace fw
