// The "Upgrade several..." window against the lab's four routers (run by
// batch_window_roads.sh inside the lab): the routers as the search lists
// them, the image the user chose, two at once. Drives the window through
// its buttons and reads its rows; prints "FAIL: ..." for what does not hold.
//   batch_window_lab <two-at-once|max-fail|cancel> FWUPGRADE IMAGE LAB_DIR
#include <signal.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>

#include "app/batch_runner.h"
#include "app/batch_window.h"
#include "package/package_format.h"
#include "platform/qt/stall_probe.h"
#include "platform/self_exe.h"

namespace {

int g_failures = 0;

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

    DeviceTable devices;
    for (int i = 1; i <= 4; ++i)
        devices.AddReply(ProbeKind::Discovery, "192.168.1." + std::to_string(i), true,
                         {"ZEPH0001", "Lab firmware 1.0"});
    PackageTable files;
    files.add(image, kUserImageAttribute, 1);

    StallProbe stalls;
    BatchWindow w(program, {road == "cancel" ? "--confirm=60" : "--confirm=8"});
    w.setCandidates(BatchCandidates(devices, files));
    w.setPassword("admin");
    w.show();
    Check(w.atOnceBox()->value() == 1, "the window does not start with one at once");
    for (int i = 0; i < 4; ++i)
        Check(Cell(w, i, BatchWindow::Image) == QString::fromStdString(FileNamePart(image)),
              "router " + QString::number(i + 1) + " has no image in its column");
    w.atOnceBox()->setValue(2);
    w.maxFailBox()->setValue(road == "max-fail" ? 1 : 0);

    size_t mostRunning = 0;
    bool finished = false;
    QObject::connect(&w, &BatchWindow::batchFinished, [&] { finished = true; });
    QTest::mouseClick(w.startButton(), Qt::LeftButton);
    BatchRunner* runner = w.runner();
    if (!runner) {
        std::printf("FAIL: Upgrade started no batch\n");
        return 1;
    }
    QObject::connect(runner, &BatchRunner::rowChanged,
                     [&] { mostRunning = std::max(mostRunning, runner->schedule().running()); });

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

    QStringList outcomes;
    for (int i = 0; i < 4; ++i) outcomes << Cell(w, i, BatchWindow::Outcome);
    std::printf("outcomes: %s\n", qPrintable(outcomes.join(' ')));
    std::printf("summary: %s\n", qPrintable(w.summaryLabel()->text()));
    std::printf("most runs at once: %zu\n", mostRunning);
    std::printf("longest stall: %.1f ms\n", stalls.longestMs());
    Check(mostRunning <= 2, "more than two runs at once");
    if (road == "two-at-once") {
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
    Check(stalls.longestMs() < 100,
          "the window stalled " + QString::number(stalls.longestMs()) + " ms");
    return g_failures ? 1 : 0;
}
