// Where extracted files live: a private folder made afresh for each run
// inside the temp root, removed with everything in it when the run ends.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace fw {

// The temp root: the TEMP variable (its name matched without regard to
// case), else TMPDIR, else /tmp. `env` is a list of "NAME=value" entries.
std::string TempRoot(const std::vector<std::string>& env);
std::string TempRootFromEnvironment();

// Removes the folders that runs ended without their cleanup (SIGKILL, a
// power cut) left in `root`: only this user's folders named as TempDir
// names them that no live run holds, never through a link. Returns how
// many were removed.
int RemoveStaleTempDirs(const std::string& root);

class TempDir {
  public:
    // Makes "<root>/fwupgrade-XXXXXX" with mode 0700 and holds it open
    // (never through a link; owned by this user, private) and locked
    // (flock) while it lives, so that RemoveStaleTempDirs of another run
    // leaves it. On failure returns null and puts the reason into `error`.
    static std::unique_ptr<TempDir> Create(const std::string& root, std::string* error);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The folder, without a trailing '/'.
    const std::string& path() const { return path_; }

    // On SIGINT, SIGTERM, SIGHUP or SIGQUIT, empty and remove this folder
    // before the process ends, so an interrupted run leaves nothing behind
    // (fatal_signals.h). The guard ends with the folder, and the signals'
    // dispositions are then what they were before.
    void removeOnSignals();
    // Run first by that handler (the buffered log lines go out before the
    // process ends). Must do only what a signal handler may.
    static void setSignalHook(void (*hook)());

  private:
    TempDir(std::string path, int parentFd, int folderFd)
        : path_(std::move(path)), parentFd_(parentFd), folderFd_(folderFd) {}
    // The folder's own name inside its parent.
    const char* name() const;

    std::string path_;
    // The folder and the one it is in, held from its making to its removal.
    int parentFd_;
    int folderFd_;
    bool guarded_ = false;
    int cleanupSlot_ = -1;
};

}  // namespace fw
