#include "package/message_life.h"

namespace fw {

MessageLife::MessageLife(uint16_t liveTime, bool steady)
    : liveTime_(liveTime), countdown_(liveTime), blinkRunning_(!steady) {}

MessageLife::Action MessageLife::liveTick() {
    if (!liveRunning_) return Action::None;
    if (liveTime_ == 0) {
        // Stays open and steady; a blink that had just hidden the text
        // must not leave it hidden for good.
        liveRunning_ = blinkRunning_ = false;
        if (!textShown_) {
            textShown_ = true;
            return Action::ShowText;
        }
        return Action::None;
    }
    if (countdown_ == 0) {
        liveRunning_ = blinkRunning_ = false;
        closed_ = true;
        return Action::Close;
    }
    --countdown_;
    return Action::None;
}

MessageLife::Action MessageLife::blinkTick() {
    if (!blinkRunning_) return Action::None;
    textShown_ = !textShown_;
    return textShown_ ? Action::ShowText : Action::HideText;
}

}  // namespace fw
