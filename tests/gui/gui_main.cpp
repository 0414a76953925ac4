// Window tests run on Qt's offscreen platform, in a network namespace of
// their own: a Refresh broadcasts, and that must never leave the machine.
#include <gtest/gtest.h>
#include <sched.h>

#include <QApplication>

#include "tests/gui/gui_env.h"

namespace fw::test {
bool g_isolatedNetwork = false;
}

int main(int argc, char** argv) {
    // Before any thread exists: a user namespace needs a single-threaded process.
    fw::test::g_isolatedNetwork =
        unshare(CLONE_NEWNET) == 0 || unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
