#include "app/batch_runner.h"

#include <pthread.h>
#include <sys/prctl.h>

#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

namespace fw {

void LeaveWithBatch() {
    const char* parent = std::getenv(kBatchParentVariable);
    if (!parent) return;
    const pid_t expected = static_cast<pid_t>(std::strtol(parent, nullptr, 10));
    ::unsetenv(kBatchParentVariable);  // not for this run's own children
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The batch may have ended before the line above: then nobody waits.
    if (::getppid() != expected) ::raise(SIGTERM);
    // SIGTERM cancels a run, which then ends with its result; a run that has
    // not ended 5 s after its batch went is killed, as the batch's own
    // cancel would. The watch takes no signal: they are the main thread's.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    std::thread([expected] {
        while (::getppid() == expected) std::this_thread::sleep_for(std::chrono::milliseconds(250));
        std::this_thread::sleep_for(std::chrono::seconds(5));
        ::kill(::getpid(), SIGKILL);
    }).detach();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

namespace {

qint64 NowMs() {
    static QElapsedTimer clock = [] {
        QElapsedTimer c;
        c.start();
        return c;
    }();
    return clock.elapsed();
}

// Standard error's tail is kept for a child that ends without its result.
constexpr qsizetype kErrorTail = 2048;

}  // namespace

struct BatchRunner::Child {
    QProcess process;
    QByteArray pending;  // standard output up to its next line break
    QByteArray errors;   // standard error's last bytes
    QTimer killTimer;
};

BatchRunner::BatchRunner(QString program, std::vector<BatchRow> rows, int parallel, int maxFail,
                         QObject* parent)
    : QObject(parent),
      program_(std::move(program)),
      rows_(std::move(rows)),
      schedule_(rows_.size(), parallel, maxFail) {
    children_.resize(rows_.size());
}

BatchRunner::~BatchRunner() {
    for (auto& child : children_) {
        if (!child || child->process.state() == QProcess::NotRunning) continue;
        child->process.disconnect(this);
        child->process.kill();
        // SIGKILL ends it at once; this only reaps it, so that no zombie stays.
        child->process.waitForFinished(1000);
    }
}

void BatchRunner::start() {
    if (started_) return;
    started_ = true;
    startDue();
}

void BatchRunner::startDue() {
    while (const std::optional<size_t> next = schedule_.next()) {
        const size_t i = *next;
        auto child = std::make_unique<Child>();
        QProcess& p = child->process;
        // A child outlives no batch (LeaveWithBatch). Set in the child
        // itself: a modifier run between fork and exec would make Qt fork
        // rather than vfork, which in a big process stalls the window.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kBatchParentVariable, QString::number(QCoreApplication::applicationPid()));
        p.setProcessEnvironment(env);
        connect(&p, &QProcess::readyReadStandardOutput, this, [this, i] { readLines(i); });
        connect(&p, &QProcess::readyReadStandardError, this, [this, i] {
            Child& c = *children_[i];
            c.errors += c.process.readAllStandardError();
            if (c.errors.size() > kErrorTail) c.errors = c.errors.right(kErrorTail);
        });
        connect(&p, &QProcess::finished, this, [this, i](int code, QProcess::ExitStatus status) {
            ended(i, code, status == QProcess::CrashExit);
        });
        connect(&p, &QProcess::errorOccurred, this, [this, i](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart) ended(i, -1, true);
        });
        child->killTimer.setSingleShot(true);
        connect(&child->killTimer, &QTimer::timeout, this, [this, i] {
            if (children_[i]) children_[i]->process.kill();
        });
        children_[i] = std::move(child);
        rows_[i].startedMs = NowMs();
        rows_[i].phase = QStringLiteral("starting");
        emit rowChanged(static_cast<int>(i));
        p.start(program_, rows_[i].arguments);
    }
    if (schedule_.done() && !finished_) {
        finished_ = true;
        emit batchFinished();
    }
}

void BatchRunner::readLines(size_t i) {
    Child& c = *children_[i];
    c.pending += c.process.readAllStandardOutput();
    qsizetype end;
    while ((end = c.pending.indexOf('\n')) >= 0) {
        const QByteArray line = c.pending.left(end);
        c.pending.remove(0, end + 1);
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        if (doc.isObject()) take(i, doc.object());
    }
}

void BatchRunner::take(size_t i, const QJsonObject& line) {
    BatchRow& r = rows_[i];
    const QString type = line.value("type").toString();
    if (type == "phase") {
        r.phase = line.value("name").toString();
    } else if (type == "progress") {
        r.done = line.value("done").toInteger();
        r.total = line.value("total").toInteger();
    } else if (type == "result") {
        r.result = line;
        const QJsonObject outcome = line.value("outcome").toObject();
        r.kind = outcome.value("kind").toString();
        r.reason = outcome.value("reason").toString();
        r.exitStatus = line.value("exitStatus").toInt(-1);
        r.advice.clear();
        for (const QJsonValue a : line.value("advice").toArray())
            r.advice << a.toObject().value("text").toString();
    } else {
        return;
    }
    emit rowChanged(static_cast<int>(i));
}

void BatchRunner::ended(size_t i, int exitCode, bool crashed) {
    if (!children_[i] || schedule_.state(i) != BatchState::Running) return;
    Child& c = *children_[i];
    c.killTimer.stop();
    if (!crashed) readLines(i);
    BatchRow& r = rows_[i];
    r.endedMs = NowMs();
    r.phase = QStringLiteral("finished");
    if (r.result.isEmpty()) {
        // No result line: the child died or could not start. Its own words,
        // if it said any, tell why.
        r.exitStatus = crashed ? -1 : exitCode;
        r.kind = QStringLiteral("no_result");
        const QList<QByteArray> said = c.errors.trimmed().split('\n');
        r.reason =
            c.process.error() == QProcess::FailedToStart
                ? QStringLiteral("could not start %1: %2").arg(program_, c.process.errorString())
            : crashed ? QStringLiteral("the run ended without its result (%1)")
                            .arg(c.process.errorString())
                      : QStringLiteral("the run ended with status %1 without its result: %2")
                            .arg(exitCode)
                            .arg(QString::fromUtf8(said.isEmpty() ? QByteArray() : said.last()));
    } else if (!crashed && exitCode != r.exitStatus) {
        r.exitStatus = exitCode;
    }
    schedule_.finished(i, !crashed && exitCode == 0 && !r.result.isEmpty());
    emit rowChanged(static_cast<int>(i));
    emit routerEnded(static_cast<int>(i));
    // The ended child stays until the runner goes: this runs inside its
    // own signal.
    startDue();
}

void BatchRunner::cancel() {
    schedule_.cancel();
    for (auto& child : children_) {
        if (!child || child->process.state() == QProcess::NotRunning) continue;
        child->process.terminate();
        child->killTimer.start(killAfterMs_);
    }
    // Nothing running: the batch ends here.
    startDue();
}

std::vector<qint64> BatchRunner::childPids() const {
    std::vector<qint64> pids;
    for (const auto& child : children_)
        if (child && child->process.state() != QProcess::NotRunning)
            pids.push_back(child->process.processId());
    return pids;
}

}  // namespace fw
