// --interface: the choice is checked when it is made, and every socket made
// afterwards is bound to it; an unprivileged user may bind where the kernel
// allows it (Linux 5.7 and later), else is told what it takes.
#include "platform/chosen_interface.h"

#include <grp.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/unique_fd.h"

namespace fw {
namespace {

// The interface a socket is bound to ("" for none).
std::string BoundDevice(int fd) {
    char name[IFNAMSIZ] = {};
    socklen_t len = sizeof name;
    if (getsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name, &len) != 0) return "?";
    return std::string(name, strnlen(name, len));
}

UniqueFd BoundSocket(int type) {
    UniqueFd fd(socket(AF_INET, type | SOCK_CLOEXEC, 0));
    EXPECT_TRUE(fd.valid());
    EXPECT_TRUE(BindToChosenInterface(fd.get()));
    return fd;
}

TEST(ChosenInterface, EverySocketMadeAfterTheChoiceIsBoundToIt) {
    std::string why;
    EXPECT_EQ(BoundDevice(BoundSocket(SOCK_DGRAM).get()), "");  // no choice: routes decide
    ASSERT_TRUE(ChooseInterface("lo", &why)) << why;
    EXPECT_EQ(ChosenInterface(), "lo");
    EXPECT_EQ(BoundDevice(BoundSocket(SOCK_DGRAM).get()), "lo");
    EXPECT_EQ(BoundDevice(BoundSocket(SOCK_STREAM).get()), "lo");
    ASSERT_TRUE(ChooseInterface("", &why));
    EXPECT_EQ(ChosenInterface(), "");
    EXPECT_EQ(BoundDevice(BoundSocket(SOCK_DGRAM).get()), "");
}

TEST(ChosenInterface, AnUnknownNameIsRefusedAndChangesNothing) {
    for (const std::string name : {"nope0", "a-name-longer-than-any", "lo "}) {
        std::string why;
        EXPECT_FALSE(ChooseInterface(name, &why)) << name;
        EXPECT_EQ(why.rfind("no such network interface here (this machine has: ", 0), 0u) << why;
        EXPECT_NE(why.find("lo"), std::string::npos) << why;
        EXPECT_EQ(ChosenInterface(), "");
    }
}

// Linux 5.7 and later let any user bind a socket that is not bound yet;
// older ones want CAP_NET_RAW, and the refusal says so.
TEST(ChosenInterface, AnUnprivilegedUserIsBoundOrToldWhatItTakes) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become an unprivileged user";
    utsname u{};
    ASSERT_EQ(uname(&u), 0);
    int major = 0, minor = 0;
    ASSERT_EQ(std::sscanf(u.release, "%d.%d", &major, &minor), 2) << u.release;
    const bool allowed = major > 5 || (major == 5 && minor >= 7);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        std::string why;
        if (ChooseInterface("lo", &why)) _exit(0);
        _exit(why.find("CAP_NET_RAW") != std::string::npos ? 1 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), allowed ? 0 : 1) << u.release;
}

}  // namespace
}  // namespace fw
