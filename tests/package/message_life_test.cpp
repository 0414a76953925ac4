// The live and blink timers of the message window, tick by tick.
#include "package/message_life.h"

#include <gtest/gtest.h>

namespace fw {
namespace {

using Action = MessageLife::Action;

// Runs the two timers as the window's clock would (blink every fifth live
// tick) until the window closes; returns the live tick it closed on (0 when
// still open after `limit` ticks) and how often the text was hidden.
struct Outcome {
    int closedOnTick = 0;
    int hides = 0;
    bool textShownAtEnd = true;
};
Outcome Drive(MessageLife& life, int limit) {
    Outcome r;
    for (int tick = 1; tick <= limit; ++tick) {
        if (life.liveTick() == Action::Close) {
            r.closedOnTick = tick;
            break;
        }
        if (tick % 5 == 0 && life.blinkTick() == Action::HideText) ++r.hides;
    }
    r.textShownAtEnd = life.textShown();
    return r;
}

TEST(MessageLife, ClosesOnTheTickAfterItsLiveTime) {
    struct Case {
        uint16_t live;
        int closesOn;
    } cases[] = {{1, 2}, {5, 6}, {80, 81}};
    for (const Case& c : cases) {
        MessageLife life(c.live, true);
        EXPECT_EQ(Drive(life, 200).closedOnTick, c.closesOn) << c.live;
        EXPECT_TRUE(life.closed());
        EXPECT_FALSE(life.liveRunning());
        EXPECT_EQ(life.liveTick(), Action::None);  // a late tick changes nothing
    }
}

TEST(MessageLife, LiveTimeZeroStaysOpenAndSteady) {
    MessageLife life(0, false);
    EXPECT_TRUE(life.blinkRunning());
    const Outcome r = Drive(life, 1000);
    EXPECT_EQ(r.closedOnTick, 0);
    EXPECT_EQ(r.hides, 0);
    EXPECT_FALSE(life.liveRunning());
    EXPECT_FALSE(life.blinkRunning());
    EXPECT_FALSE(life.closed());

    // Even if a blink got in first and hid the text, stopping brings it back.
    MessageLife raced(0, false);
    EXPECT_EQ(raced.blinkTick(), Action::HideText);
    EXPECT_EQ(raced.liveTick(), Action::ShowText);
    EXPECT_TRUE(raced.textShown());
    EXPECT_EQ(raced.blinkTick(), Action::None);
}

TEST(MessageLife, BlinksUnlessSteady) {
    MessageLife blinking(80, false);
    EXPECT_EQ(blinking.blinkTick(), Action::HideText);
    EXPECT_FALSE(blinking.textShown());
    EXPECT_EQ(blinking.blinkTick(), Action::ShowText);
    EXPECT_EQ(blinking.blinkTick(), Action::HideText);
    MessageLife again(80, false);
    // 81 live ticks hold 16 blink ticks: hidden 8 times.
    EXPECT_EQ(Drive(again, 200).hides, 8);
    EXPECT_FALSE(again.blinkRunning());

    MessageLife steady(80, true);
    EXPECT_FALSE(steady.blinkRunning());
    EXPECT_EQ(steady.blinkTick(), Action::None);
    EXPECT_TRUE(steady.textShown());
}

}  // namespace
}  // namespace fw
