// Waiting for a descriptor while the thread keeps doing its other duties.
#include "platform/wait_readable.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace fw {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class WaitReadableTest : public ::testing::Test {
  protected:
    WaitReadableTest() { EXPECT_EQ(pipe(fds_), 0); }
    ~WaitReadableTest() override {
        close(fds_[0]);
        close(fds_[1]);
    }
    void Write() { ASSERT_EQ(write(fds_[1], "x", 1), 1); }
    int fds_[2] = {-1, -1};
};

TEST_F(WaitReadableTest, SilenceRunsTheDutiesUntilTheDeadline) {
    int between = 0;
    const auto start = Clock::now();
    EXPECT_EQ(WaitReadable(
                  fds_[0], start + milliseconds(100), [&] { ++between; }, 10),
              WaitResult::TimedOut);
    EXPECT_GE(Clock::now() - start, milliseconds(100));
    // Slices of 10 ms (fewer on a loaded machine), never one long sleep.
    EXPECT_GE(between, 2);
    EXPECT_LE(between, 11);
}

TEST_F(WaitReadableTest, DataEndsTheWaitAtOnce) {
    Write();
    int between = 0;
    EXPECT_EQ(WaitReadable(fds_[0], Clock::now() + milliseconds(5000), [&] { ++between; }),
              WaitResult::Readable);
    EXPECT_EQ(between, 0);

    // Data that comes while the thread does its duties is seen on the next slice.
    char c;
    ASSERT_EQ(read(fds_[0], &c, 1), 1);
    between = 0;
    const auto start = Clock::now();
    EXPECT_EQ(WaitReadable(
                  fds_[0], start + milliseconds(5000),
                  [&] {
                      if (++between == 3) Write();
                  },
                  5),
              WaitResult::Readable);
    EXPECT_EQ(between, 3);
    EXPECT_LT(Clock::now() - start, milliseconds(1000));
}

TEST_F(WaitReadableTest, WithoutDutiesOneWaitToTheDeadline) {
    const auto start = Clock::now();
    EXPECT_EQ(WaitReadable(fds_[0], start + milliseconds(30)), WaitResult::TimedOut);
    EXPECT_GE(Clock::now() - start, milliseconds(30));
    EXPECT_EQ(WaitReadable(fds_[0], start - milliseconds(1)), WaitResult::TimedOut)
        << "a deadline already past does not wait";
}

// A cancel source ends a long wait at once, even with data waiting too; a
// wait started after the cancel does not begin.
TEST_F(WaitReadableTest, TheCancelSourceEndsTheWait) {
    int cancel[2] = {-1, -1};
    ASSERT_EQ(pipe(cancel), 0);
    const auto start = Clock::now();
    std::thread canceller([&] {
        std::this_thread::sleep_for(milliseconds(30));
        EXPECT_EQ(write(cancel[1], "c", 1), 1);
    });
    EXPECT_EQ(WaitReadable(fds_[0], start + milliseconds(5000), {}, 10, cancel[0]),
              WaitResult::Cancelled);
    canceller.join();
    EXPECT_LT(Clock::now() - start, milliseconds(1000));
    Write();
    EXPECT_EQ(WaitReadable(fds_[0], Clock::now() + milliseconds(5000), {}, 10, cancel[0]),
              WaitResult::Cancelled);
    close(cancel[0]);
    close(cancel[1]);
}

}  // namespace
}  // namespace fw
