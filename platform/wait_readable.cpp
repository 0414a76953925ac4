/*
 * Waits for a descriptor to become readable by polling it, together with an optional cancel
 * descriptor, in slices short enough to run a callback between them until the deadline passes.
 */
#include "platform/wait_readable.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

namespace fw {

WaitResult WaitReadable(int fd, std::chrono::steady_clock::time_point deadline,
                        const std::function<void()>& between, int sliceMs, int cancelFd) {
    using Clock = std::chrono::steady_clock;
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return WaitResult::TimedOut;
        const int wait =
            between ? static_cast<int>(std::min<long long>(left, sliceMs)) : static_cast<int>(left);
        pollfd p[2] = {{fd, POLLIN, 0}, {cancelFd, POLLIN, 0}};
        const int ready = ::poll(p, cancelFd >= 0 ? 2 : 1, wait);
        // Cancel is checked before readability, so it wins when both descriptors are ready; an
        // interrupted poll simply loops.
        if (ready > 0 && p[1].revents != 0) return WaitResult::Cancelled;
        if (ready > 0) return WaitResult::Readable;
        if (ready < 0 && errno != EINTR) return WaitResult::Failed;
        if (ready == 0 && between) between();
    }
}

}  // namespace fw
