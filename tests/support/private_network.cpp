/*
 * Runs a test body in a forked child that has its own network namespace with loopback up, and
 * reports back to the parent test. EnterPrivateNetwork tries a plain network namespace first.
 * Failing that, it makes a user namespace that maps the caller to root. The child writes its
 * failure text to a pipe, and the parent reads it to end of file. Exit code 77 means setup failed,
 * so the test is skipped; otherwise any text fails the test.
 */
#include "tests/support/private_network.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fw::test {

bool WriteSetting(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

// Moves this (forked) process into a network namespace of its own with
// loopback up; "" on success, else why not.
std::string EnterPrivateNetwork() {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    // Without root, or if the plain unshare fails, a new user namespace gives the rights needed to
    // create the network namespace alongside it.
    if (uid != 0 || ::unshare(CLONE_NEWNET) != 0) {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
            return std::string("cannot make a private network namespace: ") + std::strerror(errno);
        // The kernel requires this before an unprivileged process may write gid_map; its own
        // result is not checked.
        WriteSetting("/proc/self/setgroups", "deny");
        // Maps root inside the namespace to the caller outside: uid 1000 gives "0 1000 1".
        if (!WriteSetting("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
            !WriteSetting("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
            return "cannot map our user into the new namespace";
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    ifr.ifr_flags = IFF_UP;
    // SIOCSIFFLAGS replaces the whole flag word with IFF_UP, because loopback starts down in a new
    // namespace.
    const bool up = fd >= 0 && ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    if (fd >= 0) ::close(fd);
    if (!up) return "cannot bring loopback up in the private namespace";
    return "";
}

// Runs `body` in a forked child inside a private network namespace; the body
// returns "" when all is well, else what went wrong.
void InPrivateNetwork(const std::function<std::string()>& body) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(fds[0]);
        std::string why = EnterPrivateNetwork();
        // Setup failure exits 77 with its reason. A body failure still exits 0 with its text, so
        // the parent can tell a skip from a failure.
        const int code = why.empty() ? 0 : 77;
        if (why.empty()) why = body();
        if (::write(fds[1], why.data(), why.size()) < 0) {
        }
        ::_exit(code);
    }
    ::close(fds[1]);
    std::string out;
    char buf[512];
    // End of file comes only once the child exits, because the parent closed its own write end
    // just above.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // GTEST_SKIP returns from this function, so the empty-text check is not reached.
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << out;
    EXPECT_EQ(out, "");
}

}  // namespace fw::test
