// fwupgrade: upgrades router firmware over the LAN, or reads a router's ROM
// data back into a file.
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <csignal>
#include <cstdio>

#include "app/batch_command.h"
#include "app/batch_runner.h"
#include "app/close_on_signal.h"
#include "app/command_line.h"
#include "app/headless_front.h"
#include "app/history_command.h"
#include "app/input_check.h"
#include "app/inventory_command.h"
#include "app/main_window.h"
#include "app/package_integrity.h"
#include "app/recovery_wait.h"
#include "app/run_result.h"
#include "app/station.h"
#include "app/usage_text.h"
#include "app/window_start.h"
#include "cli/terminal_progress.h"
#include "discovery/search_window.h"
#include "engine/phase_log.h"
#include "engine/run_phase.h"
#include "ftp/ftp_transport.h"
#include "package/message_window.h"
#include "platform/chosen_interface.h"
#include "platform/fatal_signals.h"
#include "platform/qt/interrupt_notice.h"
#include "platform/qt/json_lines.h"
#include "platform/qt/pool_threads.h"
#include "platform/qt/stall_probe.h"
#include "platform/qt/window_look.h"
#include "platform/self_exe.h"
#include "platform/temp_dir.h"
#include "tftp/tftp_upgrade.h"

namespace {

// Headless runs keep standard error to "kind: text" lines: Qt's own
// diagnostics, should it have any, become "qt: ..." lines.
void QtMessageAsLine(QtMsgType, const QMessageLogContext&, const QString& message) {
    fw::Automation::FromEnvironment().note("qt", message.toStdString());
}

// Qt would abort without a display; a chosen platform (offscreen, vnc, ...)
// is the user's call. A run without a window needs none.
bool HasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (!qEnvironmentVariableIsEmpty(name)) return true;
    return false;
}

// --interface: chosen before any socket is made, so that every one is bound
// to it. A name that cannot be used ends start-up, as bad input does.
bool UseChosenInterface(const fw::LeadingOptions& options, fw::Automation& automation,
                        fw::JsonLines* json) {
    using namespace fw;
    std::string why;
    if (ChooseInterface(options.interface, &why)) return true;
    why = "--interface " + options.interface + ": " + why;
    QtDialogs(nullptr, automation).messageBox(why, "Initial Error", Buttons::Ok, Icon::Error);
    PublishResult(StartupFailure(options.rest, why), json, FWUPGRADE_VERSION);
    return false;
}

// A command line refused before anything started: its one line, and with
// --json the result that says why.
int RefuseInput(const fw::InputRefusal& refusal, const std::vector<std::string>& args,
                fw::Automation& automation, fw::JsonLines* json) {
    using namespace fw;
    if (refusal.optionError)
        std::fprintf(stderr, "fwupgrade: %s\n", refusal.line.c_str());
    else
        automation.log(refusal.line);
    RunOutcome o = StartupFailure(args, refusal.line);
    o.kind = refusal.kind;
    o.ok = refusal.exitStatus == kExitOk;
    o.exitStatus = refusal.exitStatus;
    PublishResult(o, json, FWUPGRADE_VERSION);
    automation.flush();
    return refusal.exitStatus;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace fw;
    LeaveWithBatch();
    // Positional arguments are ours; take them before Qt looks at argv.
    // Options of ours come first; the positional line follows them.
    const LeadingOptions options = TakeLeadingOptions({argv + 1, argv + argc});
    const std::vector<std::string>& args = options.rest;
    std::signal(SIGPIPE, SIG_IGN);  // a peer that hangs up is an error, not the end
    // --json keeps standard output for JSON Lines: people's text goes to standard error.
    std::FILE* text = options.json ? stderr : stdout;
    if (!options.problem.empty() && (options.history || options.inventory || !options.json)) {
        std::fprintf(stderr, "fwupgrade: %s\n", options.problem.c_str());
        return kExitStartupFailed;
    }
    if (options.history) return ShowHistory(options);
    if (options.inventory) return RunInventory(options, FWUPGRADE_VERSION);
    if (!options.batchFile.empty()) return RunBatch(options, argc, argv, FWUPGRADE_VERSION);
    switch (ParseInfoRequest(args)) {
        case InfoRequest::Help:
            std::fputs(UsageText().c_str(), text);
            return 0;
        case InfoRequest::Version:
            std::fputs("fwupgrade " FWUPGRADE_VERSION "\n", text);
            return 0;
        case InfoRequest::None:
            break;
    }

    if (options.json) qputenv("FWUPGRADE_HEADLESS", "1");
    // Threads started from here on (the log flusher, Qt's own) never take a
    // fatal signal: only the main thread runs its handler.
    auto threadsStartBlocked = std::make_unique<GuardedSignalsBlocked>();
    Automation& automation = Automation::FromEnvironment();
    // Lives as long as the process, as the automation it writes beside.
    JsonLines* json = options.json ? new JsonLines(stdout, automation) : nullptr;
    // The whole command line is judged before any window, socket or search.
    std::optional<InputRefusal> refusal = CheckInput(args, automation.headless());
    if (!options.problem.empty())
        refusal =
            InputRefusal{kExitStartupFailed, OutcomeKind::RefusedInput, options.problem, true};
    if (!refusal && !options.sha256.empty()) refusal = CheckImageSha256(options.sha256, args);
    if (refusal) return RefuseInput(*refusal, args, automation, json);
    // On a terminal, or asked to be quiet, an unattended run shows a progress
    // line and its summary rather than every log line.
    TerminalProgress* terminal = nullptr;
    if (automation.headless() && (options.quiet || (!json && isatty(STDERR_FILENO))))
        automation.setPlainLines(false);
    if (automation.headless() && !json && (options.quiet || isatty(STDERR_FILENO))) {
        // Lives as long as the process, as the automation that calls it.
        terminal = new TerminalProgress(
            [&automation](std::string text) { automation.writeEvent(std::move(text), false); },
            options.quiet, [] { return PhaseLog::NowMs(); });
        automation.setEvents(terminal, stderr);
    }
    if (!automation.headless() && !HasDisplay()) {
        std::fputs("fwupgrade: no display; set FWUPGRADE_HEADLESS=1 to run without one\n", stderr);
        return kExitStartupFailed;
    }
    if (automation.headless()) qInstallMessageHandler(QtMessageAsLine);
    // Only a run with a window loads a window system: a headless run is
    // the same session with plain values for controls.
    std::unique_ptr<QCoreApplication> app;
    if (automation.headless())
        app = std::make_unique<QCoreApplication>(argc, argv);
    else
        app = std::make_unique<QApplication>(argc, argv);
    StartPoolThreadsBlocked();
    threadsStartBlocked.reset();
    if (!automation.headless()) UseApplicationIcon();
    std::unique_ptr<StallProbe> stallProbe = StallProbe::FromEnvironment();
    if (!UseChosenInterface(options, automation, json)) return kExitStartupFailed;
    if (options.station)
        return RunStation(options, {argv + 1, argv + argc}, automation, json, FWUPGRADE_VERSION);

    const std::string root = TempRootFromEnvironment();
    RemoveStaleTempDirs(root);  // what runs killed outright left behind
    std::string why;
    std::unique_ptr<TempDir> temp = TempDir::Create(root, &why);
    if (!temp) {
        QtDialogs(nullptr, automation)
            .messageBox("Cannot make a temporary folder in " + root + " : " + why, "Initial Error",
                        Buttons::Ok, Icon::Error);
        PublishResult(
            StartupFailure(args, "cannot make a temporary folder in " + root + " : " + why), json,
            FWUPGRADE_VERSION);
        return kExitStartupFailed;
    }
    temp->removeOnSignals();

    int status;
    bool interrupted = false;
    std::unique_ptr<RecoveryWait> wait;  // --wait-recovery
    {
        // The front end: the main window, or plain values without one.
        std::unique_ptr<HeadlessFront> headless;
        std::unique_ptr<MainWindow> window;
        std::unique_ptr<Session> ownSession;
        if (automation.headless()) {
            headless = std::make_unique<HeadlessFront>(automation);
            ownSession = std::make_unique<Session>(*headless, automation);
            headless->setSession(ownSession.get());
        } else {
            window = std::make_unique<MainWindow>(automation);
        }
        Session& form = window ? window->session() : *ownSession;
        form.run().settings.Interface = options.interface;
        if (MachineEvents* events = automation.events())
            QObject::connect(&form.run(), &UpgradeRun::phaseChanged, [events](RunPhase phase) {
                events->phase(PhaseName(phase), PhaseLog::NowMs());
            });
        // A packaged start-up message is shown (or not, by its rule) before
        // start-up goes on: menu mode, no log, no ROM ID and no path.
        // After an interrupt no later message is shown: the run ends there.
        form.start().setMessageHandler([&automation, &interrupted](const std::vector<uint8_t>& data,
                                                                   uint16_t attribute,
                                                                   const std::string&) {
            if (!interrupted)
                ShowMessage(data, attribute, kMenuMode, "", "", nullptr, {&automation, {}});
        });
        form.run().settings.DryRun = options.check;
        // --json: an interrupted run still ends with its result, also one
        // interrupted during start-up (a packaged message window).
        if (json)
            CatchInterruptOnce([&form, &interrupted, &wait](int) {
                interrupted = true;
                if (wait) wait->cancel();
                form.Terminate();
            });
        form.start().create(args, OwnExecutablePath(), temp->path() + "/");
        if (form.start().fatal()) {
            PublishResult(StartupFailure(args, "the package could not be read"), json,
                          FWUPGRADE_VERSION);
            return kExitStartupFailed;
        }
        // Integrity: the package's digests and signature hold before any
        // search, or the program ends here having sent nothing.
        if (!form.start().checkIntegrity(options.trustedKeys,
                                         SignatureRequired(options.requireSignature))) {
            RunOutcome o = StartupFailure(args, form.start().IntegrityRefusal);
            o.kind = OutcomeKind::IntegrityFailed;
            form.start().describeIntegrity(o);
            PublishResult(o, json, FWUPGRADE_VERSION);
            return kExitStartupFailed;
        }
        // The search and the transports, created after the front end.
        Pinger pinger(kEchoTimeoutMs, &form.log());
        std::unique_ptr<RouterSearch> search;
        if (window)
            search = std::make_unique<SearchWindow>(pinger, automation, window.get());
        else
            search = std::make_unique<RouterSearch>(pinger, automation);
        search->setLog(&form.log());
        form.setSearch(search.get());
        TftpUpgrade tftp;
        // A signal stops a transfer's blocks at once, however far behind the
        // log is; the run is cancelled and reported as usual.
        if (json) tftp.HaltFd = InterruptFd();
        form.setTftp(&tftp);
        FtpTransport ftp;
        ftp.terminate = [&form] { form.Terminate(); };
        form.setFtp(&ftp);
        if (!interrupted) {
            auto open = [&window, &headless] {
                if (window) {
                    CloseOnUsr1IfAsked(window.get());
                    window->show();
                } else {
                    headless->open();
                }
            };
            wait = WaitForRecovery(form, options.waitRecovery, automation, open);
            if (!wait) open();
            app->exec();
        }
        status = form.exitStatus();
        RunOutcome outcome = FinalOutcome(form, args, interrupted, status);
        DescribeWait(wait.get(), form, outcome);
        PublishResult(outcome, json, FWUPGRADE_VERSION);
        if (terminal) terminal->summary(outcome);
        for (const AdviceNote& a : OutcomeAdvice(outcome)) {
            automation.note("advice", a.text);
            if (terminal) terminal->underSummary("advice: " + a.text);
        }
        automation.flush();
        // The transports go before the front end: the run lets go of them
        // now. A worker's network wait watches the run's cancel, so it ends
        // at once.
        form.run().cancel();
        form.setTftp(nullptr);
        form.setFtp(nullptr);
        form.setSearch(nullptr);
        wait.reset();
    }
    return status;
}
