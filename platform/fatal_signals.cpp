/*
 * Flushes logs and removes registered files when a guarded signal would end the process, then
 * re-raises the signal with its default action. Install records the calling thread's id and saves
 * the dispositions it replaces; a signal delivered to any other thread is forwarded to that thread
 * with tgkill. Removals go into a fixed table of eight slots. Each slot is claimed by an atomic
 * exchange on taken and published by a release store of ready, which the handler reads with
 * acquire before it touches the other fields. Install and release nest by count under a mutex the
 * handler never takes.
 */
#include "platform/fatal_signals.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iterator>
#include <mutex>

namespace fw {

namespace {

constexpr int kGuardedCount = static_cast<int>(std::size(kGuardedSignals));

// What the handler reads: written before `ready` is set, read after.
struct Cleanup {
    // Claimed by exchange, so two threads adding at once never get the same slot.
    std::atomic<bool> taken{false};
    std::atomic<bool> ready{false};
    int parentFd = -1;
    int folderFd = -1;
    char name[NAME_MAX + 1] = {};
};

Cleanup g_cleanups[8];
std::atomic<void (*)()> g_flush{nullptr};
// The thread that handles the signals (0: no handler installed).
std::atomic<long> g_handlerTid{0};

// Guarded by g_installMutex; never touched by the handler.
std::mutex g_installMutex;
int g_installCount = 0;
struct sigaction g_previous[kGuardedCount];
// Whether signal i got our handler. A signal found ignored keeps SIG_IGN and is not touched on
// release.
bool g_replaced[kGuardedCount];

sigset_t GuardedSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kGuardedSignals) sigaddset(&set, s);
    return set;
}

// Layout of each record that getdents64 fills. d_reclen is the offset to the next record and
// includes padding past the name.
struct LinuxDirent64 {
    ino64_t d_ino;
    off64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

void RunCleanups() {
    for (Cleanup& c : g_cleanups) {
        if (!c.ready.load(std::memory_order_acquire)) continue;
        if (c.folderFd >= 0) EmptyFolder(c.folderFd);
        // With a folder descriptor the name is removed as a directory, which works only once
        // EmptyFolder has emptied it.
        unlinkat(c.parentFd, c.name, c.folderFd >= 0 ? AT_REMOVEDIR : 0);
    }
}

void OnFatalSignal(int sig) {
    const int savedErrno = errno;
    const long handler = g_handlerTid.load();
    // A handler id of 0 means nothing is installed, so whichever thread caught the signal runs the
    // cleanups itself.
    if (handler != 0 && syscall(SYS_gettid) != handler) {
        // A thread that started without the block: the main thread takes it.
        syscall(SYS_tgkill, getpid(), handler, sig);
        errno = savedErrno;
        return;
    }
    if (void (*flush)() = g_flush.load()) flush();
    RunCleanups();
    // The signal is blocked until this returns; then it ends the process.
    signal(sig, SIG_DFL);
    raise(sig);
    errno = savedErrno;
}

}  // namespace

GuardedSignalsBlocked::GuardedSignalsBlocked() {
    const sigset_t set = GuardedSet();
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

GuardedSignalsBlocked::~GuardedSignalsBlocked() {
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

void BlockGuardedSignalsHere() {
    const sigset_t set = GuardedSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void InstallFatalSignalHandler() {
    std::lock_guard lock(g_installMutex);
    // Only the first of nested installs does the work; later ones only raise the count.
    if (g_installCount++ > 0) return;
    g_handlerTid = syscall(SYS_gettid);
    struct sigaction sa {};
    sa.sa_handler = OnFatalSignal;
    // With a full mask no other signal can interrupt the handler while it walks the cleanup table.
    sigfillset(&sa.sa_mask);
    for (int i = 0; i < kGuardedCount; ++i) {
        sigaction(kGuardedSignals[i], nullptr, &g_previous[i]);
        // nohup, or a background job's SIGINT: the user said so.
        g_replaced[i] = g_previous[i].sa_handler != SIG_IGN;
        if (g_replaced[i]) sigaction(kGuardedSignals[i], &sa, nullptr);
    }
}

void ReleaseFatalSignalHandler() {
    std::lock_guard lock(g_installMutex);
    // A release with no matching install is ignored, so the count never drops below zero.
    if (g_installCount == 0 || --g_installCount > 0) return;
    for (int i = 0; i < kGuardedCount; ++i)
        if (g_replaced[i]) sigaction(kGuardedSignals[i], &g_previous[i], nullptr);
    g_handlerTid = 0;
}

void SetFatalSignalFlush(void (*flush)()) {
    g_flush = flush;
}

int AddFatalSignalCleanup(int parentFd, const char* name, int folderFd) {
    const size_t length = std::strlen(name);
    // There must be room for the terminating NUL, which the memcpy below copies as byte length +
    // 1.
    if (length >= sizeof Cleanup::name) return -1;
    for (int i = 0; i < static_cast<int>(std::size(g_cleanups)); ++i) {
        Cleanup& c = g_cleanups[i];
        if (c.taken.exchange(true)) continue;
        c.parentFd = parentFd;
        c.folderFd = folderFd;
        std::memcpy(c.name, name, length + 1);
        // The release store publishes parentFd, folderFd and name to the handler's acquire load.
        c.ready.store(true, std::memory_order_release);
        return i;
    }
    return -1;
}

void DropFatalSignalCleanup(int slot) {
    if (slot < 0 || slot >= static_cast<int>(std::size(g_cleanups))) return;
    // ready is cleared before taken, so the handler stops reading a slot before another add can
    // claim and rewrite it.
    g_cleanups[slot].ready.store(false, std::memory_order_release);
    g_cleanups[slot].taken.store(false, std::memory_order_release);
}

// Removing while reading may hide entries from the same pass, so passes
// repeat until one removes nothing.
void EmptyFolder(int folderFd) {
    alignas(8) char buf[4096];
    // At most 16 passes, so a folder that keeps refilling cannot hold the handler forever.
    for (int pass = 0; pass < 16; ++pass) {
        // Rewinding makes each pass list the folder from its first entry again.
        lseek(folderFd, 0, SEEK_SET);
        int removed = 0;
        for (;;) {
            const long n = syscall(SYS_getdents64, folderFd, buf, sizeof buf);
            // 0 ends the listing. A negative result is an error and ends the pass too.
            if (n <= 0) break;
            for (long pos = 0; pos < n;) {
                auto* d = reinterpret_cast<LinuxDirent64*>(buf + pos);
                // A subfolder fails unlinkat without AT_REMOVEDIR and is not counted, so it is
                // left in place and cannot keep the passes going.
                if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0 &&
                    unlinkat(folderFd, d->d_name, 0) == 0)
                    ++removed;
                pos += d->d_reclen;
            }
        }
        if (removed == 0) return;
    }
}

}  // namespace fw
