// Runs in one network namespace share the boot client port (68): once a search has
// sent its boot request, its probes leave from that port and the routers
// answer to it, unicast, and the system hands each answer to one socket
// bound there. An aimed probe connects its socket to the asked address and
// gets its own answers; a broadcast probe cannot, so it holds the port alone
// for its window. The holds are advisory locks on a file named after the
// port, shared by aimed probes and exclusive for a broadcast one. The lock
// folder is writable by everyone: the file is used only when it is a plain
// file of this user or root, and opening it never waits (a FIFO put there
// would otherwise stop the search).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace fw {

class PortLock {
  public:
    enum class Mode { Shared, Exclusive };

    // Waits for the hold at most `boundMs`, spending the time in `wait(ms)`.
    // Not held afterwards (held() false) when the bound passed or the lock
    // file cannot be used: the probe goes on as it would without it. A file
    // that cannot be used is told to `say`, once a process.
    PortLock(uint16_t port, Mode mode, const std::function<void(int ms)>& wait, int boundMs,
             const std::function<void(const std::string&)>& say = {});
    ~PortLock();
    PortLock(const PortLock&) = delete;
    PortLock& operator=(const PortLock&) = delete;

    bool held() const { return held_; }

    // The lock file for `port` in this network namespace: in /run/lock when
    // it is there, else in /tmp.
    static std::string PathFor(uint16_t port);

  private:
    int fd_ = -1;
    bool held_ = false;
};

}  // namespace fw
