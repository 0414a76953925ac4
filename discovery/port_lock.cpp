#include "discovery/port_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace fw {

namespace {
constexpr int kRetryMs = 20;

// Every search opens the file again: a file that cannot be used is said
// once, not at every probe.
std::atomic<bool> g_said{false};

// Why the open lock file is not to be used; "" when it is.
std::string Unusable(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::strerror(errno);
    if (!S_ISREG(st.st_mode)) return "not a plain file";
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return "owned by user " + std::to_string(st.st_uid);
    return "";
}
}  // namespace

std::string PortLock::PathFor(uint16_t port) {
    // Ports are a network namespace's own, and so are their holds: runs in
    // other namespaces (containers, a lab) do not wait for each other.
    std::string space;
    char link[64] = {};
    const ssize_t n = ::readlink("/proc/self/ns/net", link, sizeof link - 1);
    for (ssize_t i = 0; i < n; ++i)
        if (link[i] >= '0' && link[i] <= '9') space += link[i];
    const std::string name = "/fwupgrade-udp-port-" + std::to_string(port) +
                             (space.empty() ? "" : "-net" + space) + ".lock";
    return (::access("/run/lock", W_OK) == 0 ? "/run/lock" : "/tmp") + name;
}

PortLock::PortLock(uint16_t port, Mode mode, const std::function<void(int ms)>& wait, int boundMs,
                   const std::function<void(const std::string&)>& say) {
    const std::string path = PathFor(port);
    // Read-only is enough for flock, so a file root made serves too.
    // Non-blocking: opening a FIFO for reading would wait for a writer.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    const std::string why = fd_ < 0 ? std::strerror(errno) : Unusable(fd_);
    if (!why.empty()) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        if (say && !g_said.exchange(true))
            say("Lock file " + path + " not used (" + why + "): the search goes on without it");
        return;
    }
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
