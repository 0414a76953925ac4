// Waiting for a descriptor to become readable without holding up the thread's
// other duties: a window thread passes what keeps its windows painted.
#pragma once

#include <chrono>
#include <functional>

namespace fw {

enum class WaitResult { Readable, TimedOut, Failed };

// Waits until `fd` is readable or `deadline` has passed. `between`, when
// set, runs whenever `sliceMs` pass with nothing to read.
WaitResult WaitReadable(int fd, std::chrono::steady_clock::time_point deadline,
                        const std::function<void()>& between = {}, int sliceMs = 10);

}  // namespace fw
