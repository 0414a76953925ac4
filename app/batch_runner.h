// Runs a batch: each router in a child process of this very program
// (fwupgrade --json put ...), so that each run keeps every guarantee of a
// single one and lands in the history. At most the schedule's number run at
// once; each child's JSON Lines say its phase, progress and result.
// Asynchronous throughout: nothing here waits on the thread that owns it.
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <string>
#include <vector>

#include "app/batch_schedule.h"

class QProcess;
class QTimer;

namespace fw {

// Set in each child's environment to the batch's process id.
inline constexpr const char* kBatchParentVariable = "FWUPGRADE_BATCH_PARENT";

// First thing in main: a run started by a batch ends (SIGTERM, so with its
// result) when the batch's process goes, however it went.
void LeaveWithBatch();

// What is known of one router's run, from its child's lines.
struct BatchRow {
    QString address;
    QStringList arguments;  // the child's, after the program
    QString phase;          // the last phase event's name
    qint64 done = 0;        // the last progress event
    qint64 total = 0;
    QString kind;        // outcome.kind, once the result came
    QString reason;      // outcome.reason, or why the child gave no result
    QStringList advice;  // the result's advice texts
    int exitStatus = -1;
    QJsonObject result;     // the child's result line, as it wrote it
    qint64 startedMs = -1;  // monotonic, when its child started
    qint64 endedMs = -1;
};

class BatchRunner : public QObject {
    Q_OBJECT
  public:
    // `program`: this program's own path. `rows`: address and arguments of
    // each router's run, in order.
    BatchRunner(QString program, std::vector<BatchRow> rows, int parallel, int maxFail,
                QObject* parent = nullptr);
    // Children still running are killed: none outlives the runner.
    ~BatchRunner() override;

    void start();
    // Starts nothing more; every child gets SIGTERM (a --json run ends with
    // its result, cancelled), and SIGKILL when it has not ended within
    // `killAfterMs`.
    void cancel();
    void setKillAfterMs(int ms) { killAfterMs_ = ms; }

    const BatchSchedule& schedule() const { return schedule_; }
    const BatchRow& row(size_t i) const { return rows_[i]; }
    size_t size() const { return rows_.size(); }
    bool finished() const { return finished_; }
    // Process ids of the children running now.
    std::vector<qint64> childPids() const;

  signals:
    void rowChanged(int row);
    void routerEnded(int row);
    // Once: nothing runs and nothing more will start.
    void batchFinished();

  private:
    struct Child;
    void startDue();
    void readLines(size_t i);
    void take(size_t i, const QJsonObject& line);
    void ended(size_t i, int exitCode, bool crashed);

    QString program_;
    std::vector<BatchRow> rows_;
    BatchSchedule schedule_;
    std::vector<std::unique_ptr<Child>> children_;
    int killAfterMs_ = 5000;
    bool started_ = false;
    bool finished_ = false;
};

}  // namespace fw
