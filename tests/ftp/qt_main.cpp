// The FTP client's waits pump Qt's events: its tests run under a
// QCoreApplication so timers fire inside those waits as they do in the program.
#include <gtest/gtest.h>

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
