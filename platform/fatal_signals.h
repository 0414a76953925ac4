// What happens on a signal that ends the process (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT): the buffered log lines go out and the files of ours that must
// not stay behind are removed, on the main thread only, then the process
// ends as the signal says. A signal the process inherited as ignored
// (nohup, a background job) stays ignored.
#pragma once

#include <signal.h>

namespace fw {

inline constexpr int kGuardedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Blocks the guarded signals in the calling thread while it lives; a thread
// started meanwhile inherits the block and keeps it. Every thread but the
// main one is started under one, so a signal never lands beside work that
// the handler undoes.
class GuardedSignalsBlocked {
  public:
    GuardedSignalsBlocked();
    ~GuardedSignalsBlocked();
    GuardedSignalsBlocked(const GuardedSignalsBlocked&) = delete;
    GuardedSignalsBlocked& operator=(const GuardedSignalsBlocked&) = delete;

  private:
    sigset_t previous_;
};

// Blocks the guarded signals in the calling thread for good (a thread that
// started without the block).
void BlockGuardedSignalsHere();

// Installs the handler for every guarded signal not inherited as ignored,
// with all signals blocked while it runs; the calling thread becomes the
// one that handles them. Nested calls count; the last release puts back
// the dispositions found by the first install.
void InstallFatalSignalHandler();
void ReleaseFatalSignalHandler();

// Run first by the handler. Must do only what a signal handler may.
void SetFatalSignalFlush(void (*flush)());

// A name the handler removes: `name` inside the folder open as `parentFd`.
// With `folderFd` >= 0 the name is a folder, emptied through that
// descriptor first. Returns a slot for DropFatalSignalCleanup, or -1 when
// all slots are taken or the name is too long. The descriptors stay the
// caller's and must stay open until the slot is dropped.
int AddFatalSignalCleanup(int parentFd, const char* name, int folderFd = -1);
void DropFatalSignalCleanup(int slot);

// Removes every entry of a folder through its descriptor; safe in a
// signal handler.
void EmptyFolder(int folderFd);

}  // namespace fw
