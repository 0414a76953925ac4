#include "platform/qt/stall_probe.h"

#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/automation.h"

namespace fw {

namespace {
constexpr int kPeriodMs = 2;
}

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
    a.flush();
    std::fprintf(stderr, "stall: %s\n", line);
    std::fflush(stderr);
}

void StallProbe::tick() {
    const qint64 now = clock_.nsecsElapsed();
    if (now - last_ > longest_) longest_ = now - last_;
    last_ = now;
}

double StallProbe::longestMs() const {
    const double gap = static_cast<double>(longest_) / 1e6 - kPeriodMs;
    return gap > 0 ? gap : 0;
}

std::unique_ptr<StallProbe> StallProbe::FromEnvironment() {
    const char* v = std::getenv("FWUPGRADE_STALL_PROBE");
    if (!v || std::strcmp(v, "1") != 0) return nullptr;
    auto probe = std::make_unique<StallProbe>();
    probe->report_ = true;
    return probe;
}

}  // namespace fw
