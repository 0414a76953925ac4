/*
 * Removes symbols and debug data from an ELF program by running an external strip tool on a
 * temporary copy, and passes any other file through unchanged. StripProgram writes the bytes into
 * a private scratch folder, spawns the tool with standard output discarded, waits for it and reads
 * the stripped copy back. The Scratch object deletes both copies and the folder when it goes out
 * of scope, on every return path. The result keeps an error (I/O failed, or the tool ran and
 * failed) apart from a note (the tool could not be started, so the original bytes come back).
 */
#include "tools/fwpack/strip_program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tools/fwpack/file_io.h"

extern char** environ;

namespace fw::fwpack {

namespace {

// Only the four-byte ELF magic is checked; anything shorter or different counts as not ELF.
bool IsElf(Bytes b) {
    return b.size() >= 4 && b[0] == 0x7F && b[1] == 'E' && b[2] == 'L' && b[3] == 'F';
}

// A private folder for the two copies, removed with everything in it.
class Scratch {
  public:
    // mkdtemp replaces the XXXXXX in place, so the pattern becomes the folder path; an empty
    // TMPDIR falls back to /tmp, and on failure dir_ stays empty so ok() is false.
    Scratch() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fwpack-strip.XXXXXX";
        if (mkdtemp(pattern.data())) dir_ = pattern;
    }
    // Only the two known file names are removed, then rmdir, which succeeds only on an empty
    // folder.
    ~Scratch() {
        if (dir_.empty()) return;
        unlink(In().c_str());
        unlink(Out().c_str());
        rmdir(dir_.c_str());
    }
    bool ok() const { return !dir_.empty(); }
    std::string In() const { return dir_ + "/program"; }
    std::string Out() const { return dir_ + "/stripped"; }

  private:
    std::string dir_;
};

}  // namespace

StrippedProgram StripProgram(Bytes program, const std::string& strip) {
    StrippedProgram r;
    if (!IsElf(program)) {
        r.bytes.assign(program.begin(), program.end());
        return r;
    }
    Scratch scratch;
    if (!scratch.ok()) {
        r.error = std::string("cannot make a folder to strip the program in: ") + strerror(errno);
        return r;
    }
    if (std::string why = WriteFileAtomically(scratch.In(), {program}); !why.empty()) {
        r.error = why;
        return r;
    }
    const std::string in = scratch.In(), out = scratch.Out();
    // posix_spawnp takes mutable char pointers ending in a null; they point into `strip`, `in` and
    // `out`, which live until the call returns.
    std::vector<char*> argv{const_cast<char*>(strip.c_str()), const_cast<char*>("--strip-all"),
                            const_cast<char*>("-o"),          const_cast<char*>(out.c_str()),
                            const_cast<char*>(in.c_str()),    nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The tool's standard output goes to /dev/null so it does not mix with this program's own;
    // standard error is left as it is.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawnp searches PATH for a bare name such as the default "strip", and returns an error
    // number instead of setting errno.
    const int spawned = posix_spawnp(&pid, strip.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // A tool that cannot be started is not fatal: the program is packed with its symbols and a
    // note says why.
    if (spawned != 0) {
        r.bytes.assign(program.begin(), program.end());
        r.note = "cannot run " + strip + " (" + strerror(spawned) +
                 "; it comes with binutils): the program goes in with its symbols";
        return r;
    }
    int status = 0;
    // waitpid is retried when a signal interrupts it, so the child's status is collected.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A tool killed by a signal counts as a failure, as does any non-zero exit.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        r.error = strip + " failed on the program (pass --no-strip to pack it as it is)";
        return r;
    }
    std::string why;
    auto stripped = ReadWholeFile(out, why);
    if (!stripped) {
        r.error = why;
        return r;
    }
    r.bytes = std::move(*stripped);
    return r;
}

}  // namespace fw::fwpack
