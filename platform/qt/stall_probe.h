// Measures how long the window thread goes without handling its events: a
// precise timer asks to run every few milliseconds and the probe keeps the
// longest gap between two runs. With FWUPGRADE_STALL_PROBE=1 the program
// starts one and, when it ends, writes to standard error each gap longer
// than a frame as "stall: gap <ms> ms ending <unix seconds>" and then
// "stall: longest <ms> ms", for the benchmarks.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <memory>
#include <utility>
#include <vector>

class QTimer;

namespace fw {

class StallProbe : public QObject {
  public:
    explicit StallProbe(QObject* parent = nullptr);
    ~StallProbe() override;
    // Longest gap seen so far, in milliseconds, less the timer's own period.
    double longestMs() const;

    // A probe when FWUPGRADE_STALL_PROBE=1, else null. It reports when
    // destroyed.
    static std::unique_ptr<StallProbe> FromEnvironment();

  private:
    void tick();

    QTimer* timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
    bool report_ = false;
    bool started_ = false;
    std::vector<std::pair<qint64, double>> gaps_;  // (ns, wall-clock end)
};

}  // namespace fw
