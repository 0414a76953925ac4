// The "Upgrade several..." window against the lab's four routers (run by
// batch_window_roads.sh inside the lab): the routers as the search lists
// them, the image the user chose, two at once. Drives the window through
// its buttons and reads its rows; prints "FAIL: ..." for what does not hold.
//   batch_window_lab <two-at-once|max-fail|cancel> FWUPGRADE IMAGE LAB_DIR
#include <signal.h>

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "app/batch_runner.h"
#include "app/batch_window.h"
#include "package/package_format.h"
#include "platform/qt/stall_probe.h"
#include "platform/self_exe.h"

namespace {

int g_failures = 0;

// The window thread's time waiting for a CPU, in ns (/proc's schedstat):
// on a machine shared with builds, part of a gap is the scheduler's, not
// the window's.
std::pair<long long, long long> SchedStat() {
    std::ifstream in("/proc/thread-self/schedstat");
    long long onCpu = 0, waiting = 0;
    in >> onCpu >> waiting;
    return {onCpu, waiting};
}

// The longest gap between two turns of the window thread's event loop, and
// the part of it the thread was ready but not running.
class GapProbe : public QObject {
  public:
    GapProbe() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(2);
        connect(&timer_, &QTimer::timeout, this, [this] {
            const qint64 now = clock_.nsecsElapsed();
            const auto [ran, waited] = SchedStat();
            if (last_ >= 0) {
                const double gap = (now - last_) / 1e6 - 2,
                             own = gap - (waited - lastWaited_) / 1e6;
                if (gap > longest) longest = gap, waitedInLongest = (waited - lastWaited_) / 1e6;
                if (own > longestOwn) longestOwn = own, ranInLongestOwn = (ran - lastRan_) / 1e6;
            }
            last_ = now;
            lastWaited_ = waited;
            lastRan_ = ran;
        });
        clock_.start();
        timer_.start();
    }
    double longest = 0, waitedInLongest = 0, longestOwn = 0, ranInLongestOwn = 0;

  private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = -1;
    long long lastWaited_ = 0, lastRan_ = 0;
};

void Check(bool holds, const QString& what) {
    if (holds) return;
    std::printf("FAIL: %s\n", qPrintable(what));
    ++g_failures;
}

QString Cell(fw::BatchWindow& w, int row, int column) {
    return w.routerList()->topLevelItem(row)->text(column);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: batch_window_lab ROAD FWUPGRADE IMAGE LAB_DIR\n");
        return 2;
    }
    QApplication app(argc, argv);
    const std::string road = argv[1], program = argv[2], image = argv[3], labDir = argv[4];
    using namespace fw;

    // "ten": ten routers that all come back, four at once (tests/lab/batch-ten.lab).
    const bool ten = road == "ten";
    const int routers = ten ? 10 : 4;
    const int atOnce = ten ? 4 : 2;
    DeviceTable devices;
    for (int i = 1; i <= routers; ++i)
        devices.AddReply(ProbeKind::Discovery, "192.168.1." + std::to_string(i), true,
                         {"ZEPH0001", "Lab firmware 1.0"});
    PackageTable files;
    files.add(image, kUserImageAttribute, 1);

    // Each gap longer than a frame is written at exit ("stall: gap ..."):
    // when the window stalls, the gaps' times tell what it was doing.
    qputenv("FWUPGRADE_STALL_PROBE", "1");
    std::unique_ptr<StallProbe> probe = StallProbe::FromEnvironment();
    StallProbe& stalls = *probe;
    GapProbe gaps;
    BatchWindow w(program, {road == "cancel" ? "--confirm=60" : "--confirm=8"});
    w.setCandidates(BatchCandidates(devices, files));
    w.setPassword("admin");
    w.show();
    Check(w.atOnceBox()->value() == 1, "the window does not start with one at once");
    for (int i = 0; i < routers; ++i)
        Check(Cell(w, i, BatchWindow::Image) == QString::fromStdString(FileNamePart(image)),
              "router " + QString::number(i + 1) + " has no image in its column");
    w.atOnceBox()->setValue(atOnce);
    w.maxFailBox()->setValue(road == "max-fail" ? 1 : 0);

    size_t mostRunning = 0;
    bool finished = false;
    QObject::connect(&w, &BatchWindow::batchFinished, [&] { finished = true; });
    QElapsedTimer took;
    took.start();
    QTest::mouseClick(w.startButton(), Qt::LeftButton);
    BatchRunner* runner = w.runner();
    if (!runner) {
        std::printf("FAIL: Upgrade started no batch\n");
        return 1;
    }
    std::vector<QString> phases(runner->size());
    auto note = [&](int row) {
        mostRunning = std::max(mostRunning, runner->schedule().running());
        const QString phase = runner->row(static_cast<size_t>(row)).phase;
        if (phase != phases[static_cast<size_t>(row)])
            std::printf("event %.6f router %d %s\n", QDateTime::currentMSecsSinceEpoch() / 1e3,
                        row + 1, qPrintable(phase));
        phases[static_cast<size_t>(row)] = phase;
    };
    for (size_t i = 0; i < runner->size(); ++i) note(static_cast<int>(i));
    QObject::connect(runner, &BatchRunner::rowChanged, note);

    std::vector<qint64> pids;
    if (road == "cancel") {
        // Router 3 waits up to 60 s to come back: cancel while it does.
        const bool waiting =
            QTest::qWaitFor([&] { return Cell(w, 2, BatchWindow::Phase) == "confirming"; }, 90000);
        Check(waiting, "router 3 never reached its wait: " + Cell(w, 2, BatchWindow::Phase));
        pids = runner->childPids();
        Check(!pids.empty(), "no run under way to cancel");
        QTest::mouseClick(w.cancelButton(), Qt::LeftButton);
    }
    Check(QTest::qWaitFor([&] { return finished; }, 150000), "the batch did not end");

    const qint64 tookMs = took.elapsed();
    QStringList outcomes;
    for (int i = 0; i < routers; ++i) outcomes << Cell(w, i, BatchWindow::Outcome);
    std::printf("outcomes: %s\n", qPrintable(outcomes.join(' ')));
    std::printf("summary: %s\n", qPrintable(w.summaryLabel()->text()));
    std::printf("most runs at once: %zu\n", mostRunning);
    std::printf("batch took: %lld ms for %d routers, %d at once\n", static_cast<long long>(tookMs),
                routers, atOnce);
    std::printf("longest stall: %.1f ms\n", stalls.longestMs());
    std::printf(
        "longest gap: %.1f ms, of which %.1f ms waiting for a CPU; longest without that wait: "
        "%.1f ms (running %.1f ms of it)\n",
        gaps.longest, gaps.waitedInLongest, gaps.longestOwn, gaps.ranInLongestOwn);
    Check(mostRunning <= static_cast<size_t>(atOnce), "more runs at once than asked for");
    if (ten) {
        Check(outcomes.join(' ') == QStringList(routers, "confirmed").join(' '),
              "outcomes " + outcomes.join(' '));
        Check(mostRunning == static_cast<size_t>(atOnce), "never four runs at once");
    } else if (road == "two-at-once") {
        Check(outcomes.join(' ') == "confirmed image_refused not_returned confirmed",
              "outcomes " + outcomes.join(' '));
        Check(mostRunning == 2, "never two runs at once");
        Check(!Cell(w, 2, BatchWindow::Advice).isEmpty(), "no advice for router 3");
        Check(Cell(w, 0, BatchWindow::Progress) == "100 %",
              "router 1's progress did not reach 100 %");
    } else if (road == "max-fail") {
        Check(outcomes.join('|') == "confirmed|image_refused|not started|not started",
              "outcomes " + outcomes.join('|'));
    } else {
        Check(outcomes[2] == "cancelled", "router 3 ends " + outcomes[2]);
        for (qint64 pid : pids)
            Check(::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH,
                  "run " + QString::number(pid) + " is still there");
    }
    // What the window itself took: a gap less the time it was ready to run
    // and the machine gave it no CPU.
    Check(gaps.longestOwn < 100,
          "the window stalled " + QString::number(gaps.longestOwn) + " ms of its own");
    return g_failures ? 1 : 0;
}
