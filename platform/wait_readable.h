// Waiting for a descriptor to become readable without holding up the thread's
// other duties: a window thread passes what keeps its windows painted.
#pragma once

#include <chrono>
#include <functional>

namespace fw {

enum class WaitResult { Readable, TimedOut, Failed, Cancelled };

// Waits until `fd` is readable or `deadline` has passed. `between`, when
// set, runs whenever `sliceMs` pass with nothing to read. `cancelFd`, when
// set, ends the wait as soon as it becomes readable.
WaitResult WaitReadable(int fd, std::chrono::steady_clock::time_point deadline,
                        const std::function<void()>& between = {}, int sliceMs = 10,
                        int cancelFd = -1);

}  // namespace fw
