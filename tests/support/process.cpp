/*
 * Runs test programs and collects their standard error line by line. RunProcess merges extra
 * "NAME=value" entries into the current environment. It then forks and execs the program, with
 * stdin and stdout on /dev/null and stderr on a pipe. It reads that pipe until end of file or the
 * deadline, and can send one signal after a given line. IsolatedNetworkPrefix calls RunProcess to
 * find which unshare command works on this machine. BinDir lets an environment variable override
 * the build-time folder.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace fw::test {

bool ProcessResult::hasLine(const std::string& line) const {
    for (const auto& l : errLines)
        if (l == line) return true;
    return false;
}

std::vector<std::string> ProcessResult::linesStartingWith(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& l : errLines)
        if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
    ProcessResult result;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        bool replaced = false;
        for (const auto& add : options.env)
            if (entry.substr(0, entry.find('=') + 1) == add.substr(0, add.find('=') + 1))
                replaced = true;
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), options.env.begin(), options.env.end());

    int pipeFds[2];
    // On pipe failure the result stays at its defaults: exitStatus -1 and no lines.
    if (pipe(pipeFds) != 0) return result;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], STDERR_FILENO);
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, STDIN_FILENO);
        dup2(devnull, STDOUT_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        std::vector<char*> a, e;
        for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
        e.push_back(nullptr);
        // No PATH search is done, so argv[0] must be a path; if exec fails the child exits 127.
        execve(a[0], a.data(), e.data());
        _exit(127);
    }
    close(pipeFds[1]);

    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeoutMs);
    std::string pending;
    bool signalled = false;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) {
            result.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        pollfd p{pipeFds[0], POLLIN, 0};
        // A poll timeout or interruption loops back to recheck the deadline.
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buf[4096];
        ssize_t n = read(pipeFds[0], buf, sizeof buf);
        if (n <= 0) break;
        pending.append(buf, static_cast<size_t>(n));
        // Only newline-ended text becomes a line; any partial tail waits in pending for the next
        // read.
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
            result.errLines.push_back(pending.substr(0, nl));
            pending.erase(0, nl + 1);
            // The signal is sent at most once, on the first line that exactly equals
            // signalAfterLine.
            if (!signalled && options.signalToSend &&
                result.errLines.back() == options.signalAfterLine) {
                kill(pid, options.signalToSend);
                signalled = true;
            }
        }
    }
    // Unterminated final output is still kept as the last line.
    if (!pending.empty()) result.errLines.push_back(pending);
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    // After a timeout kill, this records SIGKILL and exitStatus stays -1.
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

std::vector<std::string> IsolatedNetworkPrefix(std::string* why) {
    const std::vector<std::vector<std::string>> candidates = {
        {"/usr/bin/unshare", "--net", "--"},
        {"/usr/bin/unshare", "--map-root-user", "--net", "--"},
    };
    // Plain unshare is tried first, which succeeds as root; the second candidate maps the user to
    // root so it can work unprivileged.
    for (const auto& c : candidates) {
        std::vector<std::string> probe = c;
        probe.push_back("/bin/true");
        ProcessOptions o;
        o.timeoutMs = 5000;
        // A candidate counts only if its binary is executable and /bin/true exits 0 under it
        // within five seconds.
        if (access(c[0].c_str(), X_OK) == 0 && RunProcess(probe, o).exitStatus == 0) return c;
    }
    if (why) *why = "this machine cannot make a private network namespace (unshare --net failed)";
    return {};
}

std::string BinDir() {
    const char* d = std::getenv("FWUPGRADE_BIN_DIR");
    return d ? d : FWUPGRADE_BUILT_BIN_DIR;
}

}  // namespace fw::test
