// Window tests run on Qt's offscreen platform, in a network namespace of
// their own: a Refresh broadcasts, and that must never leave the machine.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include <QApplication>

#include "tests/gui/gui_env.h"

namespace fw::test {
bool g_isolatedNetwork = false;
}

namespace {

// A new network namespace starts with its loopback down; the tests that talk
// to a simulated router on 127.0.0.1 need it up.
void LoopbackUp() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return;
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    if (::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0) {
        ifr.ifr_flags |= IFF_UP;
        ::ioctl(fd, SIOCSIFFLAGS, &ifr);
    }
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread exists: a user namespace needs a single-threaded process.
    fw::test::g_isolatedNetwork =
        unshare(CLONE_NEWNET) == 0 || unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0;
    if (fw::test::g_isolatedNetwork) LoopbackUp();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
