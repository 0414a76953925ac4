/*
 * Measures how late the GUI thread's event loop handles a precise 2 ms timer. Each tick compares
 * monotonic time with the previous tick, keeps the longest gap, and records up to 10000 gaps
 * longer than kFrameNs plus the period, each with its wall-clock end. Only a probe made by
 * FromEnvironment when FWUPGRADE_STALL_PROBE is "1" reports: its destructor flushes Automation,
 * then prints each recorded gap and the longest to stderr, less the period.
 */
#include "platform/qt/stall_probe.h"

#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/automation.h"

namespace fw {

namespace {
constexpr int kPeriodMs = 2;
constexpr qint64 kFrameNs = 16'000'000;
constexpr size_t kMaxGaps = 10000;
}  // namespace

StallProbe::StallProbe(QObject* parent) : QObject(parent), timer_(new QTimer(this)) {
    timer_->setTimerType(Qt::PreciseTimer);
    timer_->setInterval(kPeriodMs);
    connect(timer_, &QTimer::timeout, this, &StallProbe::tick);
    clock_.start();
    last_ = clock_.nsecsElapsed();
    timer_->start();
}

StallProbe::~StallProbe() {
    if (!report_) return;
    char line[64];
    std::snprintf(line, sizeof line, "longest %.1f ms", longestMs());
    Automation& a = Automation::FromEnvironment();
    // Automation's queued lines are written out before the stall lines go to stderr.
    a.flush();
    for (const auto& [ns, end] : gaps_)
        std::fprintf(stderr, "stall: gap %.1f ms ending %.6f\n",
                     static_cast<double>(ns) / 1e6 - kPeriodMs, end);
    std::fprintf(stderr, "stall: %s\n", line);
    std::fflush(stderr);
}

void StallProbe::tick() {
    const qint64 now = clock_.nsecsElapsed();
    // Counting starts once events are handled: start-up before that is
    // not a stall of a shown window.
    if (!started_) {
        started_ = true;
        last_ = now;
        return;
    }
    const qint64 gap = now - last_;
    if (gap > longest_) longest_ = gap;
    // A gap over 18 ms, in nanoseconds; once 10000 gaps are kept, later ones still count toward
    // the longest but are not recorded.
    if (gap > kFrameNs + kPeriodMs * 1'000'000LL && gaps_.size() < kMaxGaps) {
        timespec ts{};
        ::clock_gettime(CLOCK_REALTIME, &ts);
        gaps_.emplace_back(gap,
                           static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9);
    }
    last_ = now;
}

double StallProbe::longestMs() const {
    const double gap = static_cast<double>(longest_) / 1e6 - kPeriodMs;
    // A longest gap no longer than the period reports 0.
    return gap > 0 ? gap : 0;
}

std::unique_ptr<StallProbe> StallProbe::FromEnvironment() {
    const char* v = std::getenv("FWUPGRADE_STALL_PROBE");
    // Unset or any value other than "1" gives no probe.
    if (!v || std::strcmp(v, "1") != 0) return nullptr;
    auto probe = std::make_unique<StallProbe>();
    probe->report_ = true;
    return probe;
}

}  // namespace fw
