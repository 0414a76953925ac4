// A wait on the window thread that keeps the windows painted: timers and
// posted events run, the user's input waits until it is over. Sleeps when
// there is no application object.
#pragma once

namespace fw {

void WaitRepainting(int ms);

// Runs what is pending on the window thread (paints, timers, posted events)
// without the user's input, and returns at once. Does nothing on any other
// thread.
void PaintPending();

}  // namespace fw
