#include "engine/watchdog.h"

#include <gtest/gtest.h>

#include <thread>

#include "engine/rom_numbers.h"

namespace fw {
namespace {

TEST(Watchdog, CountsUntilTheLimitAndRestartsOnProgress) {
    Watchdog w;
    for (int i = 1; i < 20; ++i) {
        EXPECT_EQ(w.tick(20), WatchdogEvent::Counted);
        EXPECT_EQ(w.elapsed(), uint32_t(i));
    }
    w.moved();  // a transport starts its next image
    EXPECT_EQ(w.tick(20), WatchdogEvent::Counted);
    EXPECT_EQ(w.elapsed(), 1u);
    for (int i = 2; i < 20; ++i) w.tick(20);
    EXPECT_EQ(w.tick(20), WatchdogEvent::Stalled);
}

// A router that never answered is told apart from one that stopped: the
// flag outlives the ticks that clear the count, and a new transfer clears it.
TEST(Watchdog, RemembersWhetherTheTransferEverMoved) {
    Watchdog w;
    for (int i = 0; i < 3; ++i) w.tick(20);
    EXPECT_FALSE(w.movedSinceReset());
    w.moved();
    for (int i = 0; i < 3; ++i) w.tick(20);
    EXPECT_TRUE(w.movedSinceReset());
    w.reset();
    EXPECT_FALSE(w.movedSinceReset());
}

// Progress is said from the HTTP worker's thread at any moment of a tick:
// a move is never lost, so a job that keeps moving never stalls.
TEST(Watchdog, ProgressFromAnotherThreadIsNeverLost) {
    Watchdog w;
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        while (!stop.load()) {
            w.moved();
            std::this_thread::yield();
        }
    });
    int stalled = 0;
    for (int i = 0; i < 20000; ++i) {
        // Between two ticks the worker has moved at least once.
        w.moved();
        if (w.tick(2) == WatchdogEvent::Stalled) ++stalled;
    }
    stop = true;
    worker.join();
    EXPECT_EQ(stalled, 0);
}

TEST(Watchdog, AHighLimitStillFailsAStall) {
    // 65,480 (a time-out byte of 200) is reached, not wrapped.
    Watchdog w;
    WatchdogEvent e = WatchdogEvent::Counted;
    uint32_t ticks = 0;
    while (e == WatchdogEvent::Counted && ticks < 70000) {
        e = w.tick(65480);
        ++ticks;
    }
    EXPECT_EQ(e, WatchdogEvent::Stalled);
    EXPECT_EQ(ticks, 65480u);
    w.reset();
    EXPECT_EQ(w.elapsed(), 0u);
}

// Every text reads as a number; none is refused here.
TEST(RomNumbers, HexAndDecimal) {
    const std::pair<const char*, int64_t> cases[] = {
        {"0x1000", 4096},
        {"0X1f", 31},
        {"4096", 4096},
        {"  12ab", 12},
        {"+7", 7},
        {"", 0},
        {"abc", 0},
        {"0x", 0},
        {"0xFFFFFFFF", 0xFFFFFFFF},
        {"0x10000", 65536},
        {"-1", -1},
        {"4096abc", 4096},
        {"0x1g", 1},
        {"1x10", 16},
        {" 0x10", 0},
        {"- 5", 0},
        {"0000000000000000004096", 4096},
        {"0x100000000", 0x100000000},
        {"99999999999999999999999", 1LL << 40},
    };
    for (auto [text, value] : cases) EXPECT_EQ(ReadRomNumber(text), value) << text;
    EXPECT_EQ(RomRemoteName(0x1000, 4096), "4096#4096");
    EXPECT_EQ(RomRemoteName(0, 65536), "0#65536");
}

}  // namespace
TEST(RomNumbers, RangesThatCanBeAskedFor) {
    struct Case {
        const char* start;
        const char* length;
        uint32_t wantStart, wantLength;
        std::string problem;
    };
    const Case cases[] = {
        {"0x0", "0x10000", 0, 65536, ""},
        {"4096", "000000000004096", 4096, 4096, ""},
        {"0xBFC00000", "0x400000", 0xBFC00000, 0x400000, ""},
        {"0xFFFFFFFF", "1", 0xFFFFFFFF, 1, ""},
        {"0x0", "0x7FFFFFFF", 0, 0x7FFFFFFF, ""},
        // What reads as a number is asked for as read.
        {"", "1", 0, 1, ""},
        {"4096abc", "16", 4096, 16, ""},
        {"abc", "16", 0, 16, ""},
        {"-1", "1", 0xFFFFFFFF, 1, ""},
        {"-4096", "4096", 0xFFFFF000, 4096, ""},
        // Only what cannot be asked for is refused, each with its line.
        {"0", "0", 0, 0, "ROM length 0 refused : nothing to read"},
        {"0", "abc", 0, 0, "ROM length abc refused : nothing to read"},
        {"0", "-5", 0, 0, "ROM length -5 refused : a negative number"},
        {"0", "0xFFFFFFFF", 0, 0, "ROM length 0xFFFFFFFF refused : more than 2147483647 bytes"},
        {"0x100000000", "1", 0, 0, "ROM start 0x100000000 refused : larger than 0xFFFFFFFF"},
        {"-2147483649", "1", 0, 0, "ROM start -2147483649 refused : smaller than -2147483648"},
        {"0xFFFFF000", "0x2000", 0, 0,
         "ROM length 0x2000 refused : start 0xFFFFF000 + length runs past the end of the 32-bit "
         "address space"},
        {"-1", "2", 0, 0,
         "ROM length 2 refused : start -1 + length runs past the end of the 32-bit address space"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " " + c.length);
        const RomRange r = CheckRomRange(c.start, c.length);
        EXPECT_EQ(r.problem, c.problem);
        EXPECT_EQ(r.start, c.wantStart);
        EXPECT_EQ(r.length, c.wantLength);
    }
}

}  // namespace fw
