#include "tftp/tftp_resend.h"

#include <algorithm>

namespace fw {

namespace {
// A doubled wait stops growing here: past it the run's own stop timer is
// the better judge.
constexpr int kLongestWaitMs = 60000;
}  // namespace

ResendSchedule::ResendSchedule(int firstWaitMs, int resends)
    : firstWaitMs_(std::clamp(firstWaitMs, 1, kLongestWaitMs)), resends_(resends) {}

int ResendSchedule::Restart() {
    tries_ = 1;
    waitMs_ = on() ? firstWaitMs_ : 0;
    return waitMs_;
}

ResendSchedule::Expiry ResendSchedule::Expired() {
    if (!on() || tries_ > resends_) return {};
    ++tries_;
    waitMs_ = std::min(waitMs_ * 2, kLongestWaitMs);
    return {true, waitMs_};
}

}  // namespace fw
