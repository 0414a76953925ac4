// Qt's shared thread pool starts its threads from whichever thread first
// hands it work, and a thread inherits the signal mask of the one that
// starts it: started from the main thread later, they could take a fatal
// signal beside the work its handler undoes.
#pragma once

namespace fw {

// Starts every thread of Qt's shared pool now, from a thread that blocks
// the fatal signals (fatal_signals.h), and keeps them for good, so the pool
// never starts another.
void StartPoolThreadsBlocked();

}  // namespace fw
