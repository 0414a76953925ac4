// TftpUpgrade's socket and timers run on Qt's event loop: its tests run under
// a QCoreApplication of their own.
#include <gtest/gtest.h>

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
