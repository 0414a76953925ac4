/*
 * Runs the station loop: a LoaderSearch looks for routers in recovery mode, a StationBook records
 * them, and each router the book offers is flashed by starting this program's own executable as a
 * child QProcess. When the child finishes, its standard output is read for its JSON result line,
 * the book and the per-router list are updated, the line goes to the automation log and the
 * optional window, and the search starts again. When nothing waits, a single-shot timer starts the
 * next search. stop() lets a child under way finish before end() writes the station's result and
 * leaves the event loop.
 */
#include "app/station.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>
#include <memory>

#include "app/command_line.h"
#include "app/loader_search.h"
#include "app/recovery_wait_plan.h"
#include "app/station_window.h"
#include "discovery/device_list.h"
#include "engine/advice.h"
#include "engine/outcome_json.h"
#include "engine/run_outcome.h"
#include "platform/automation.h"
#include "platform/qt/interrupt_notice.h"
#include "platform/qt/json_lines.h"
#include "platform/self_exe.h"
#include "platform/ui_seams.h"

namespace fw {

namespace {

// The pause between searches when no router is waiting, taken from RecoveryWaitPlan so both use
// the same pace.
constexpr int kSearchEveryMs = RecoveryWaitPlan::kSearchEveryMs;

// The search's few lines, as log lines of the station.
class AutomationLog : public LogPane {
  public:
    explicit AutomationLog(Automation& automation) : automation_(automation) {}
    // Nothing is kept here; each line passes straight to the automation's log.
    void append(const std::string& line) override { automation_.log(line); }

  private:
    Automation& automation_;
};

// What one router's run said: its result's outcome, or why there is none.
struct RunSaid {
    std::string kind;
    bool ok = false;
};

// Reads every line of the child's output; a line that is not a JSON object gives an empty object
// and is skipped. When several result lines appear, the last one's kind wins. A clean exit with no
// result line still fails: exit code 0 and no "result" line leave kind "no result" and ok false.
RunSaid ReadRun(const QByteArray& out, int exitCode, bool crashed) {
    RunSaid said{"no result", false};
    for (const QByteArray& line : out.split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.value("type").toString() != "result") continue;
        said.kind = o.value("outcome").toObject().value("kind").toString().toStdString();
    }
    said.ok = !crashed && exitCode == 0 && said.kind != "no result";
    return said;
}

class Station : public QObject {
  public:
    Station(const LeadingOptions& options, std::vector<std::string> args, Automation& automation,
            JsonLines* json, std::string version)
        : args_(std::move(args)),
          automation_(automation),
          json_(json),
          version_(std::move(version)),
          log_(automation),
          search_(AskedAddress(options), &log_, this) {
        // The ROM ID is the positional word three past PositionalStart. A missing word or "null"
        // leaves romId_ empty, and start() then leaves the ROM ID out of its first line.
        const size_t op = PositionalStart(options.rest);
        romId_ = op + 3 < options.rest.size() && options.rest[op + 3] != "null"
                     ? options.rest[op + 3]
                     : std::string();
        // The timer is single-shot and only searchNow's callback starts it, when no router is
        // waiting, so a search never begins while a run is under way.
        timer_.setSingleShot(true);
        connect(&timer_, &QTimer::timeout, this, &Station::searchNow);
    }

    // Searches at once instead of waiting a first interval.
    void start() {
        say("waiting for routers in recovery mode" +
            (romId_.empty() ? std::string() : " with ROM ID " + romId_) +
            "; stop with Ctrl+C or SIGTERM");
        searchNow();
    }

    // stopping_ makes a second call a no-op, such as a signal after Stop. With a child running, it
    // is only terminated here; its finished handler sees stopping_ and calls end(). With no child,
    // the station ends at once.
    void stop() {
        if (stopping_) return;
        stopping_ = true;
        timer_.stop();
        search_.cancel();
        say("stopping");
        if (child_) {
            stoppedRun_ = true;
            child_->terminate();  // it ends cancelled, with its own result
        } else {
            end();
        }
    }

    int exitStatus() const { return book_.failed() == 0 ? 0 : 1; }
    // Each line also goes here (the window's list and count).
    void onLine(std::function<void(const std::string&, int, int)> f) { line_ = std::move(f); }

  private:
    static std::string AskedAddress(const LeadingOptions& o) {
        const size_t op = PositionalStart(o.rest);
        const std::string ip = op + 1 < o.rest.size() ? o.rest[op + 1] : "null";
        return ip == "null" ? std::string() : ip;
    }

    // Every line goes to the automation's notes and, when a window is attached, to its list with
    // the counts as they stand.
    void say(const std::string& line) {
        automation_.note("station", line);
        if (line_) line_(line, book_.done(), book_.failed());
    }

    // No search while stopping or while a child runs. Its callback gives the book this search's
    // loaders, then flashes the first one the book offers or re-arms the timer.
    void searchNow() {
        if (stopping_ || child_) return;
        search_.start([this](const DeviceTable& table, bool echoAllowed) {
            book_.seen(LoadersIn(table, romId_, echoAllowed));
            if (const LoaderFound* next = book_.next())
                flash(*next);
            else
                timer_.start(kSearchEveryMs);
        });
    }

    // The address goes to the book before the child starts, and current_ holds the loader until
    // finished() reports it.
    void flash(const LoaderFound& loader) {
        book_.take(loader.address);
        current_ = loader;
        say("flashing " + loader.address + " " + loader.module);
        child_ = std::make_unique<QProcess>();
        child_->setProgram(QString::fromStdString(OwnExecutablePath()));
        QStringList words;
        for (const std::string& w : StationRunArgs(args_, loader.address))
            words << QString::fromStdString(w);
        child_->setArguments(words);
        // Standard error is thrown away; only standard output is read, for the result line.
        child_->setStandardErrorFile(QProcess::nullDevice());
        // The station's own log file is not the runs': each would write over
        // the others' lines. Each run's result is in the history.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("FWUPGRADE_LOG");
        child_->setProcessEnvironment(environment);
        // With this as the context object, the connection is dropped if the Station is destroyed
        // first.
        connect(child_.get(), &QProcess::finished, this,
                [this](int code, QProcess::ExitStatus status) {
                    finished(code, status == QProcess::CrashExit);
                });
        clock_.start();
        child_->start();
        // A child that has not started within 5000 ms is counted as a crashed run with code -1, so
        // the book records a failure and the search goes on.
        if (!child_->waitForStarted(5000)) finished(-1, true);
    }

    void finished(int code, bool crashed) {
        // child_ is cleared below, so a second report for the same child returns here.
        if (!child_) return;
        const RunSaid said = ReadRun(child_->readAllStandardOutput(), code, crashed);
        // The child is deleted later, not now: this runs from its own finished signal, and
        // deleting the sender during its emission is not allowed in Qt.
        child_.release()->deleteLater();
        book_.finished(said.ok);
        // clock_ started just before the child, so 83500 ms elapsed gives 83.5 seconds.
        const double seconds = static_cast<double>(clock_.elapsed()) / 1000.0;
        say(StationLine(current_, said.kind, seconds, book_.done(), book_.failed()));
        // routers_ collects one entry per router for the "station" part of the final result.
        routers_.append(QJsonObject{{"address", QString::fromStdString(current_.address)},
                                    {"module", QString::fromStdString(current_.module)},
                                    {"kind", QString::fromStdString(said.kind)},
                                    {"seconds", seconds}});
        flashed_.push_back({current_.address, current_.module, "", DeviceKindText(kStatusCrash)});
        // After a stop, the station ends instead of searching again.
        if (stopping_) return end();
        searchNow();
    }

    // A stop during a run outranks the counts: stoppedRun_ gives Cancelled even when nothing
    // failed. Otherwise no failures give Success and any failure gives TransferFailed. For
    // example, a stop with no child after 3 done and 1 failed gives ok false, TransferFailed and
    // the reason "station stopped: 3 done, 1 failed".
    void end() {
        RunOutcome o;
        o.operation = Operation::Put;
        o.ok = book_.failed() == 0;
        // Stopped in the middle of a router's run: that router may not start.
        o.kind = stoppedRun_ ? OutcomeKind::Cancelled
                 : o.ok      ? OutcomeKind::Success
                             : OutcomeKind::TransferFailed;
        o.reason = std::string(stoppedRun_
                                   ? "station stopped during the run for " + current_.address + ": "
                                   : "station stopped: ") +
                   std::to_string(book_.done()) + " done, " + std::to_string(book_.failed()) +
                   " failed";
        o.routersFound = flashed_;
        o.advice = AdviceFor(o);
        o.exitStatus = exitStatus();
        o.endedAt = UtcNowIso8601();
        say("stopped: " + std::to_string(book_.done()) + " done, " +
            std::to_string(book_.failed()) + " failed");
        // With JSON output, the usual result object gets a "station" member with the counts and
        // each router's entry.
        if (json_) {
            QJsonObject result = ResultObject(o, version_);
            result["station"] = QJsonObject{
                {"done", book_.done()}, {"failed", book_.failed()}, {"routers", routers_}};
            json_->result(result);
        }
        // Flushes before exit() so that the last lines reach the log.
        automation_.flush();
        QCoreApplication::exit(exitStatus());
    }

    std::vector<std::string> args_;
    Automation& automation_;
    JsonLines* json_;
    std::string version_;
    AutomationLog log_;
    LoaderSearch search_;
    std::string romId_;
    QTimer timer_;
    StationBook book_;
    // A non-null child_ means a router's run is under way; searchNow and stop() both test it.
    std::unique_ptr<QProcess> child_;
    LoaderFound current_;
    QElapsedTimer clock_;
    QJsonArray routers_;
    // Becomes the outcome's routersFound in end().
    std::vector<RouterRecord> flashed_;
    bool stopping_ = false;
    bool stoppedRun_ = false;  // the stop came while a router's run was under way
    std::function<void(const std::string&, int, int)> line_;
};

}  // namespace

// Builds the station, routes the first interrupt to stop(), adds a window when there is a display,
// and starts the station from inside the event loop. It returns the book's status once end() has
// called exit().
int RunStation(const LeadingOptions& options, const std::vector<std::string>& args,
               Automation& automation, JsonLines* json, const std::string& programVersion) {
    Station station(options, args, automation, json, programVersion);
    CatchInterruptOnce([&station](int) { station.stop(); });
    // With a display: the count and the last routers' outcomes in a window,
    // each line in the System Log's file (FWUPGRADE_LOG) too.
    std::unique_ptr<StationWindow> window;
    if (!automation.headless()) {
        window = std::make_unique<StationWindow>([&station] { station.stop(); });
        // The lambda holds window by reference; the local unique_ptr lives until exec() returns.
        // When headless, no callback is set, so say() only writes notes.
        station.onLine([&window, &automation](const std::string& line, int done, int failed) {
            automation.log("Station : " + line);
            if (window) window->add(line, done, failed);
        });
        // The station ends the program itself, once a run under way has ended.
        QApplication::setQuitOnLastWindowClosed(false);
        window->show();
    }
    // Deferred to the first pass of the loop: QCoreApplication::exit() does nothing when no event
    // loop runs, so an end() reached before exec() would be lost.
    QTimer::singleShot(0, &station, [&station] { station.start(); });
    QCoreApplication::exec();
    return station.exitStatus();
}

}  // namespace fw
