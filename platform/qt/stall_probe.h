// Measures how long the window thread goes without handling its events: a
// precise timer asks to run every few milliseconds and the probe keeps the
// longest gap between two runs. With FWUPGRADE_STALL_PROBE=1 the program
// starts one and writes "stall: longest <ms> ms" to standard error when it
// ends, for the benchmarks.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <memory>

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
};

}  // namespace fw
