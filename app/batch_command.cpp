/*
 * Carries out --batch without a window. It checks the leading options, the trailing words and the
 * batch file, then judges each router's would-be command line as a single run would. Only when all
 * of these pass does it build a QCoreApplication and a BatchRunner, one argument list per router.
 * Runner signals print each router's end and the final summary, as text lines and, with --json, as
 * JSON Lines. The first interrupt cancels the runner, and the batch's summary status becomes the
 * return value.
 */
#include "app/batch_command.h"

#include <algorithm>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

#include "app/batch_file.h"
#include "app/batch_runner.h"
#include "app/input_check.h"
#include "app/package_integrity.h"
#include "platform/automation.h"
#include "platform/qt/interrupt_notice.h"
#include "platform/self_exe.h"

namespace fw {

namespace {

// Each line is flushed at once so that, when output is piped, a router's end shows as it happens.
void PrintLine(std::FILE* out, const std::string& line) {
    std::fprintf(out, "%s\n", line.c_str());
    std::fflush(out);
}

void PrintJson(const QJsonObject& object) {
    // Compact form keeps each object on a single line, which JSON Lines needs.
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fflush(stdout);
}

// With no runner, as on a refusal, rows is empty and every count stays zero. Otherwise routers[i]
// must be the file's router that runner row i was built from; RunBatch builds the rows in the
// file's order.
QJsonObject Summary(const BatchRunner* runner, const std::vector<BatchRouter>& routers,
                    const char* version, int exitStatus, const std::string& refused) {
    QJsonArray rows;
    BatchSummary s;
    if (runner) {
        s = runner->schedule().summary();
        for (size_t i = 0; i < runner->size(); ++i) {
            const BatchRow& r = runner->row(i);
            rows.append(QJsonObject{{"address", r.address},
                                    {"line", routers[i].line},
                                    {"state", BatchStateName(runner->schedule().state(i))},
                                    {"kind", r.kind},
                                    {"exitStatus", r.exitStatus}});
        }
    }
    return {{"type", "batch"},
            {"version", version},
            {"routers", rows},
            {"succeeded", s.succeeded},
            {"failed", s.failed},
            {"cancelled", s.cancelled},
            {"notStarted", s.notStarted},
            {"stoppedByFailures", s.stoppedByFailures},
            {"cancelledByUser", s.cancelledByUser},
            {"refused", QString::fromStdString(refused)},
            {"exitStatus", exitStatus}};
}

// For example: "batch: 3 routers: 1 succeeded, 1 failed, 0 cancelled, 1 not started; stopped after
// 1 failure".
std::string SummaryLine(const BatchSummary& s, size_t routers, int maxFail) {
    std::string line = "batch: " + std::to_string(routers) +
                       " routers: " + std::to_string(s.succeeded) + " succeeded, " +
                       std::to_string(s.failed) + " failed, " + std::to_string(s.cancelled) +
                       " cancelled, " + std::to_string(s.notStarted) + " not started";
    if (s.cancelledByUser) line += "; cancelled";
    if (s.stoppedByFailures)
        line += "; stopped after " + std::to_string(maxFail) +
                (maxFail == 1 ? " failure" : " failures");
    return line;
}

// The options every router's run takes from the batch's command line.
std::vector<std::string> RunOptions(const LeadingOptions& options,
                                    const std::vector<std::string>& ownOptions) {
    // The leading options come first and the batch's own options after them, so each child sees
    // both in the order given.
    std::vector<std::string> o;
    if (!options.interface.empty()) o.insert(o.end(), {"--interface", options.interface});
    if (options.check) o.push_back("--check");
    for (const std::string& key : options.trustedKeys) o.insert(o.end(), {"--trusted-key", key});
    if (options.requireSignature) o.push_back("--require-signature");
    if (!options.sha256.empty()) o.insert(o.end(), {"--sha256", options.sha256});
    o.insert(o.end(), ownOptions.begin(), ownOptions.end());
    return o;
}

}  // namespace

int RunBatch(const LeadingOptions& options, int argc, char** argv, const char* version) {
    // --json keeps standard output for JSON Lines: people's lines go to standard error.
    std::FILE* text = options.json ? stderr : stdout;
    // A refusal always writes its reason to standard error. With --json it also writes a summary
    // with no rows, and the batch returns kExitStartupFailed before any router starts.
    auto refuse = [&](const std::string& why) {
        std::fprintf(stderr, "fwupgrade: %s\n", why.c_str());
        if (options.json) PrintJson(Summary(nullptr, {}, version, kExitStartupFailed, why));
        return static_cast<int>(kExitStartupFailed);
    };
    if (!options.problem.empty()) return refuse(options.problem);

    const std::vector<std::string>& rest = options.rest;
    // Words before this index are options shared by every run. Those from it on are the positional
    // words, of which only the image is allowed.
    const size_t first = PositionalStart(rest);
    const std::vector<std::string> ownOptions(rest.begin(),
                                              rest.begin() + static_cast<std::ptrdiff_t>(first));
    // A packaged program sends its own images to every router when asked:
    // then no IMAGE follows.
    const bool ownImages =
        std::find(ownOptions.begin(), ownOptions.end(), "--package-images") != ownOptions.end();
    // Exactly one positional word is expected, or none with --package-images. The message names
    // whichever case was broken.
    if (rest.size() - first != (ownImages ? 0 : 1))
        return refuse(rest.size() == first
                          ? "--batch needs the image to send: --batch FILE [options] IMAGE "
                            "(or --package-images, for a packaged program's own)"
                      : ownImages ? "--batch with --package-images takes no IMAGE; '" +
                                        rest[first] + "' follows the options"
                                  : "--batch takes one word after its options, the image; '" +
                                        rest[first] + "' and more follow them");
    const std::string image = ownImages ? std::string() : rest[first];

    const BatchFile file = ReadBatchFile(options.batchFile);
    if (!file.problem.empty()) return refuse(file.problem);

    // Every run's own line is judged as a single run would judge it, before
    // any starts: a mistyped option or an image that cannot be sent stops
    // the batch here.
    const BatchCommon common{RunOptions(options, ownOptions), image};
    // Each router's check line follows BatchRunArguments' shape, with "null" in place of the
    // password.
    for (const BatchRouter& r : file.routers) {
        std::vector<std::string> words(ownOptions);
        if (!r.expect.empty()) words.insert(words.end(), {"--expect", r.expect});
        words.insert(words.end(), {"put", r.address, "null", "null"});
        if (!image.empty()) words.push_back(image);
        std::optional<InputRefusal> refusal = CheckInput(words, true);
        // The SHA-256 check runs only when the input check passed and a digest was given, so at
        // most one refusal is reported.
        if (!refusal && !options.sha256.empty()) refusal = CheckImageSha256(options.sha256, words);
        if (refusal) return refuse(refusal->line);
    }

    // The application object exists only after every check has passed, so a refusal needs no event
    // loop.
    QCoreApplication app(argc, argv);
    std::vector<BatchRow> rows;
    for (const BatchRouter& r : file.routers) {
        BatchRow row;
        row.address = QString::fromStdString(r.address);
        for (const std::string& a : BatchRunArguments(r, common))
            row.arguments << QString::fromStdString(a);
        rows.push_back(std::move(row));
    }
    // The runner takes the program's own path, so each router runs in a child of this same
    // program.
    BatchRunner runner(QString::fromStdString(OwnExecutablePath()), std::move(rows),
                       options.parallel, options.maxFail);
    // A child's result line is passed through unchanged under --json. A child that gave none still
    // gets its text line, with the kind and reason the runner filled in.
    QObject::connect(&runner, &BatchRunner::routerEnded, [&](int i) {
        const BatchRow& r = runner.row(static_cast<size_t>(i));
        if (options.json && !r.result.isEmpty()) PrintJson(r.result);
        const std::string address = r.address.toStdString();
        PrintLine(text, address + ": " + r.kind.toStdString() + ": " + r.reason.toStdString());
        for (const QString& a : r.advice) PrintLine(text, address + ": advice: " + a.toStdString());
    });
    int status = 0;
    // The routers that were never started are listed before the summary line. The status is stored
    // as well as passed to exit, because the return value below comes from it.
    QObject::connect(&runner, &BatchRunner::batchFinished, [&] {
        const BatchSummary s = runner.schedule().summary();
        for (size_t i = 0; i < runner.size(); ++i)
            if (runner.schedule().state(i) == BatchState::NotStarted)
                PrintLine(text, runner.row(i).address.toStdString() + ": not started");
        PrintLine(text, SummaryLine(s, runner.size(), options.maxFail));
        if (options.json) PrintJson(Summary(&runner, file.routers, version, s.exitStatus, ""));
        status = s.exitStatus;
        QCoreApplication::exit(s.exitStatus);
    });
    // The first SIGINT or SIGTERM cancels every run, which still ends with
    // its result, and the summary; a second one ends this process (each
    // child then gets SIGTERM from the kernel).
    CatchInterruptOnce([&runner, text](int) {
        PrintLine(text, "batch: cancelling every run");
        // Cancel starts nothing more and sends SIGTERM to every running child, then SIGKILL after
        // the runner's kill delay.
        runner.cancel();
    });
    runner.start();
    // start() can emit batchFinished before it returns. The loop is then skipped, and status was
    // already set by that handler.
    if (!runner.finished()) app.exec();
    return status;
}

}  // namespace fw
