#include "discovery/port_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace fw {

namespace {
constexpr int kRetryMs = 20;
}

std::string PortLock::PathFor(uint16_t port) {
    const std::string name = "/fwupgrade-udp-port-" + std::to_string(port) + ".lock";
    return (::access("/run/lock", W_OK) == 0 ? "/run/lock" : "/tmp") + name;
}

PortLock::PortLock(uint16_t port, Mode mode, const std::function<void(int ms)>& wait, int boundMs) {
    // Read-only is enough for flock, so a file another user made serves too.
    fd_ = ::open(PathFor(port).c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd_ < 0) return;
    const int op = (mode == Mode::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    for (int waited = 0;; waited += kRetryMs) {
        if (::flock(fd_, op) == 0) {
            held_ = true;
            return;
        }
        if ((errno != EWOULDBLOCK && errno != EINTR) || waited >= boundMs) return;
        wait(kRetryMs);
    }
}

PortLock::~PortLock() {
    // Closing the descriptor lets the hold go.
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace fw
