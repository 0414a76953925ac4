#include "engine/return_watch.h"

#include <algorithm>

namespace fw {

namespace {

std::string Seconds(int64_t ms) {
    return std::to_string((ms + 500) / 1000) + " s";
}

// What a look that did not count as "back" still saw, for the reason.
std::string PartlyBack(const ReturnLook& look) {
    if (look.searchAnswered && !look.echoAnswered && !look.echoNotSent)
        return " (it answered the search, not the echo)";
    if (look.echoAnswered && !look.searchAnswered) return " (it answered only the echo)";
    if (look.searchAnswered && !look.loginAnswered) return " (its web server did not answer)";
    return "";
}

}  // namespace

bool RouterBack(const ReturnLook& look, bool web) {
    return look.searchAnswered && (look.echoAnswered || look.echoNotSent) &&
           (!web || look.loginAnswered);
}

ReturnVerdict JudgeReturn(const ReturnLook& look, const ReturnWatchSettings& settings, int64_t ms,
                          int looks) {
    ReturnVerdict v;
    v.look = look;
    v.afterMs = ms;
    v.looks = looks;
    if (!RouterBack(look, settings.web)) {
        v.kind = OutcomeKind::NotReturned;
        v.reason = "The router did not answer again within " + Seconds(settings.bound.count()) +
                   PartlyBack(look);
        return v;
    }
    const std::string came = "The router answered again after " + Seconds(ms) + " as " +
                             look.module + " \"" + look.description + "\"";
    if (!settings.expect.empty() && look.description.find(settings.expect) == std::string::npos) {
        v.kind = OutcomeKind::OtherFirmware;
        v.reason = came + ", not with \"" + settings.expect + "\"";
        return v;
    }
    v.kind = OutcomeKind::Confirmed;
    v.reason = came;
    return v;
}

void ApplyReturnVerdict(const ReturnVerdict& verdict, RunOutcome* outcome) {
    outcome->kind = verdict.kind;
    outcome->reason = verdict.reason;
    outcome->ok = verdict.kind == OutcomeKind::Confirmed;
    if (RouterBack(verdict.look, false)) {
        outcome->routerInfo.module = verdict.look.module;
        outcome->routerInfo.description = verdict.look.description;
    }
    ConfirmRecord& c = outcome->confirmation;
    c.asked = true;
    c.kind = std::string(OutcomeKindName(verdict.kind));
    c.afterMs = verdict.afterMs;
    c.looks = verdict.looks;
    c.module = verdict.look.module;
    c.description = verdict.look.description;
}

ReturnWatch::ReturnWatch(ReturnWatchSettings settings, Look look, QObject* parent)
    : QObject(parent), settings_(std::move(settings)), look_(std::move(look)) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &ReturnWatch::lookOnce);
}

void ReturnWatch::start() {
    clock_.start();
    looks_ = 0;
    done_ = false;
    looking_ = false;
    lastLook_ = false;
    lookOnce();
}

void ReturnWatch::stop() {
    done_ = true;
    timer_.stop();
}

void ReturnWatch::lookOnce() {
    if (done_ || looking_) return;
    lookStartedAt_ = clock_.elapsed();
    looking_ = true;
    look_();  // may answer through looked() before it returns
}

void ReturnWatch::looked(const ReturnLook& look) {
    if (done_ || !looking_) return;
    looking_ = false;
    ++looks_;
    const int64_t now = clock_.elapsed();
    const int64_t bound = settings_.bound.count();
    // Right after the upload's reply a web router still answers, as before,
    // until its reboot begins: the first look can find it gone, never back.
    const bool back = RouterBack(look, settings_.web) && !(settings_.web && looks_ == 1);
    if (back || lastLook_ || now >= bound) {
        done_ = true;
        emit finished(JudgeReturn(look, settings_, now, looks_));
        return;
    }
    emit waiting(static_cast<int>(now / 1000), static_cast<int>(bound / 1000));
    // The next look starts one interval after this one started, never
    // sooner, so a late timer cannot bunch two looks; the first one at or
    // past the bound is the last (at the bound when the timers keep time).
    const int64_t next = lookStartedAt_ + settings_.interval.count();
    lastLook_ = next >= bound;
    timer_.start(static_cast<int>(std::max<int64_t>(0, next - now)));
}

}  // namespace fw
