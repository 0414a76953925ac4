/*
 * Turns the first guarded signal into a call on the Qt event loop. The handler writes the signal
 * number to a nonblocking pipe watched by a QSocketNotifier, and bumps an eventfd that other code
 * can poll through InterruptFd. A second signal puts back the disposition found at setup and
 * raises the signal again, so a repeated interrupt takes effect while the first is still being
 * handled. Setup happens once per process.
 */
#include "platform/qt/interrupt_notice.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <iterator>

#include "platform/fatal_signals.h"

namespace fw {

namespace {

// State for the handler: only async-signal-safe calls use it.
int g_pipe[2] = {-1, -1};
int g_event = -1;  // InterruptFd()
volatile sig_atomic_t g_caught = 0;
constexpr int kCaughtCount = static_cast<int>(std::size(kGuardedSignals));
struct sigaction g_previous[kCaughtCount];

void OnInterrupt(int sig) {
    if (g_caught) {
        // The second time: whoever handled it before does so now.
        for (int i = 0; i < kCaughtCount; ++i)
            if (kGuardedSignals[i] == sig) sigaction(sig, &g_previous[i], nullptr);
        raise(sig);
        return;
    }
    g_caught = sig;
    const unsigned char byte = static_cast<unsigned char>(sig);
    // errno is saved and put back, since the writes below may change it under the interrupted
    // code.
    const int saved = errno;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t e = ::write(g_event, &one, sizeof one);
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

void CatchInterruptOnce(std::function<void(int signal)> onInterrupt) {
    // A second call finds the pipe open and does nothing. A failed pipe2 leaves no handler
    // installed.
    if (g_pipe[0] >= 0 || ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    g_event = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    auto* notifier =
        new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                     [notifier, onInterrupt = std::move(onInterrupt)] {
                         unsigned char byte = 0;
                         if (::read(g_pipe[0], &byte, 1) != 1) return;
                         // Disabled after the first byte, so onInterrupt runs once.
                         notifier->setEnabled(false);
                         onInterrupt(byte);
                     });
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    // The mask is empty, so another guarded signal can interrupt the handler. With g_caught
    // already set, it goes to the previous disposition.
    sigemptyset(&sa.sa_mask);
    for (int i = 0; i < kCaughtCount; ++i) {
        sigaction(kGuardedSignals[i], nullptr, &g_previous[i]);
        // Ignored from the start (nohup, `trap "" INT`): the user said so.
        if (g_previous[i].sa_handler != SIG_IGN) sigaction(kGuardedSignals[i], &sa, nullptr);
    }
}

int InterruptFd() {
    return g_event;
}

}  // namespace fw
