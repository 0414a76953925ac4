// The two timers of a message window as a small state machine: the live
// timer (every 100 ms) closes the window on its (L+1)-th tick, or for a live
// time of 0 stops both timers on its first tick and leaves the window open;
// the blink timer (every 500 ms, only when the text is not steady) hides and
// shows the text in turn. The window feeds it ticks and does what it says,
// so tests can drive it without waiting.
#pragma once

#include <cstdint>

namespace fw {

class MessageLife {
  public:
    static constexpr int kLiveIntervalMs = 100;
    static constexpr int kBlinkIntervalMs = 500;

    // `liveTime` in ticks of the live timer (clamped by the entry parser).
    MessageLife(uint16_t liveTime, bool steady);

    enum class Action { None, Close, HideText, ShowText };
    Action liveTick();
    Action blinkTick();

    bool liveRunning() const { return liveRunning_; }
    bool blinkRunning() const { return blinkRunning_; }
    bool textShown() const { return textShown_; }
    bool closed() const { return closed_; }
    uint16_t countdown() const { return countdown_; }

  private:
    uint16_t liveTime_;
    uint16_t countdown_;
    bool liveRunning_ = true;
    bool blinkRunning_;
    bool textShown_ = true;
    bool closed_ = false;
};

}  // namespace fw
