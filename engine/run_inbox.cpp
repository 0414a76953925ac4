// The run's one handler, its one writer of the phase, and its end: the
// outcome every run finishes with.
#include <QTimer>
#include <filesystem>
#include <utility>

#include "engine/outcome_details.h"
#include "engine/upgrade_run.h"

namespace fw {

namespace {

// The step a phase is part of; none for the checks, which set their own.
std::optional<RunStep> StepOf(RunPhase phase) {
    switch (phase) {
        case RunPhase::ProbingLogin:
            return RunStep::Login;
        case RunPhase::BackingUp:
            return RunStep::Backup;
        case RunPhase::DryRun:
            return RunStep::Plan;
        case RunPhase::Tftp:
        case RunPhase::Http:
        case RunPhase::Ftp:
        case RunPhase::RomFtp:
        case RunPhase::RomHttp:
            return RunStep::Transfer;
        default:
            return std::nullopt;
    }
}

}  // namespace

void UpgradeRun::handle(const RunEvent& event) {
    ++handling_;
    dispatch(event);
    --handling_;
    // The run's end goes out once the step that ended it is over: its boxes first.
    if (std::exchange(endPending_, false)) emit finished(outcome_);
}

void UpgradeRun::dispatch(const RunEvent& event) {
    switch (event.kind) {
        case RunEvent::Kind::Start:
            start(event);
            break;
        case RunEvent::Kind::Tick:
            if (settings.RomMode) {
                timer_->stop();
                emit startDue(Operation::Get);
            } else if (settings.AutoRun) {
                autoStart();
            } else {
                watchdogTick();
            }
            break;
        case RunEvent::Kind::JobFinished:
            // A job cancelled or replaced since is not heard of again.
            if (event.job == job_) jobFinished(event);
            break;
        case RunEvent::Kind::Message:
            // Only the job in hand is heard, and nothing once the run is cancelled.
            if (event.job == reports_ && !cancelled_ && IsTransfer(phase_) &&
                phase_ != RunPhase::Message)
                messageAsked(event);
            break;
        case RunEvent::Kind::MessageClosed:
            if (event.job == messages_ && phase_ == RunPhase::Message) messageClosed();
            break;
        case RunEvent::Kind::Cancel: {
            // A message stands in its transfer's place.
            const RunPhase was = phase_ == RunPhase::Message ? messageFrom_ : phase_;
            cancelledBytes_.store(0);
            stopJobs();
            if (was == RunPhase::Tftp || was == RunPhase::TftpRebooting)
                outcome_.bytes = cancelledBytes_.exchange(0);
            if (was == RunPhase::Idle || was == RunPhase::Finished) break;
            // The ROM read has stopped by now: what it kept is on disk.
            if (was == RunPhase::BackingUp) outcome_.backup = RomRecordOf(inHand_.romJob, false);
            if (was == RunPhase::RomHttp || was == RunPhase::RomFtp) {
                outcome_.outputFile = inHand_.romJob.outputPath;
                outcome_.romRecord = RomRecordOf(inHand_.romJob, false);
            }
            finish(OutcomeKind::Cancelled, "the run was cancelled");
            break;
        }
    }
}

void UpgradeRun::jobFinished(const RunEvent& event) {
    if (phase_ == RunPhase::Message) {
        // The upload ended under its message: the message goes with it.
        messageResume_ = nullptr;
        host_.closeMessageWindows();
        enter(messageFrom_);
    }
    switch (event.transport) {
        case Transport::Tftp:
            tftpEnded(event.result);
            break;
        case Transport::Ftp:
            ftpDone(event.result);
            break;
        case Transport::Http:
            httpFinished(event.result);
            break;
        case Transport::RomFtp:
            romFtpDone(event.result);
            break;
        case Transport::RomHttp:
            romHttpDone(event.result);
            break;
        case Transport::Backup:
            backupDone(event.result);
            break;
        case Transport::Probe:
            probeEnded(event.verdict);
            break;
        case Transport::FtpCheck:
            ftpChecked(event.result);
            break;
        case Transport::Look:
            if (watch_ && phase_ == RunPhase::Confirming) watch_->looked(event.look);
            break;
        case Transport::Echo:
            echoEnded(event.result);
            break;
    }
}

void UpgradeRun::enter(RunPhase phase) {
    if (phase == phase_) return;
    if (!TransitionAllowed(phase_, phase)) {
        host_.log().append(std::string("Run phase ") + PhaseName(phase_) + " to " +
                           PhaseName(phase) + " refused");
        return;
    }
    const RunPhase from = phase_;
    if (phase == RunPhase::Checking) outcome_.phases.clear();
    if (phase_ != RunPhase::Idle && phase_ != RunPhase::Finished)
        outcome_.phases.push_back({PhaseName(phase_), inPhase_.restart()});
    inPhase_.restart();
    phase_ = phase;
    if (const std::optional<RunStep> step = StepOf(phase)) outcome_.step = *step;
    // HTTP is tried from its login probe on.
    const char* method = phase == RunPhase::Tftp                                         ? "TFTP"
                         : phase == RunPhase::ProbingLogin || phase == RunPhase::RomHttp ? "HTTP"
                         : phase == RunPhase::Ftp || phase == RunPhase::RomFtp           ? "FTP"
                                                                                         : nullptr;
    // Back from a message is the same try.
    if (method && from != RunPhase::Message) outcome_.methodsTried.emplace_back(method);
    emit phaseChanged(phase);
}

void UpgradeRun::messageAsked(const RunEvent& event) {
    const MessagePlan plan = PlanMessage(event.message);
    for (const std::string& line : plan.verdict.log) host_.log().append(line);
    if (!plan.window() && !plan.readError()) {
        event.resume();  // the rule said no: nothing to wait for
        return;
    }
    messageFrom_ = phase_;
    enter(RunPhase::Message);
    if (plan.readError()) {
        // Whatever is pressed, the upload goes on, unless the run ended meanwhile.
        dialogs_->messageBox(kMessageReadErrorText, kMessageReadErrorCaption, Buttons::OkCancel,
                             Icon::None);
        if (phase_ != RunPhase::Message || cancelled_) return;
        enter(messageFrom_);
        event.resume();
        return;
    }
    messageResume_ = event.resume;
    const uint64_t shown = ++messages_;
    host_.openMessage(*plan.entry, [this, shown] {
        RunEvent closed(RunEvent::Kind::MessageClosed);
        closed.job = shown;
        handle(closed);
    });
}

void UpgradeRun::messageClosed() {
    enter(messageFrom_);
    if (std::function<void()> resume = std::exchange(messageResume_, nullptr)) resume();
}

void UpgradeRun::beginOutcome() {
    const std::vector<PhaseSpan> phases = std::move(outcome_.phases);
    outcome_ = RunOutcome{};
    outcome_.phases = phases;
    outcome_.operation = settings.operation;
    outcome_.rom = settings.operation == Operation::Get;
    outcome_.router = request_.address;
    outcome_.routerInfo.address = outcome_.router;
    inHand_ = RunInHand{};
}

void UpgradeRun::finish(OutcomeKind kind, const std::string& reason, const TransportResult* r) {
    if (phase_ == RunPhase::Finished || phase_ == RunPhase::Idle) return;
    RunOutcome& o = outcome_;
    o.kind = kind;
    o.ok = kind == OutcomeKind::Success || kind == OutcomeKind::Checked;
    o.reason = reason;
    if (r) {
        o.images = r->filesSent;
        o.sections = r->upgradedSections;
        o.bytes = r->bytesSent;
        o.verdict = r->lastError;
    }
    if (!o.methodsTried.empty()) o.method = o.methodsTried.back();
    // The images the method sends, with their digests, while the files are there.
    if (!o.rom && !o.method.empty()) {
        const ImageDigests known = inHand_.digests.valid() ? inHand_.digests.get() : ImageDigests{};
        o.imageRecords = o.plan ? o.plan->images
                                : SelectedImages(o.method, inHand_.upgradeJob.package,
                                                 inHand_.upgradeJob.romId, &known);
    }
    if (phase_ == RunPhase::Confirming) o.confirmation.kind = std::string(OutcomeKindName(kind));
    // An upgrade the router took is not done until it answers again, when asked
    // (a dry run took nothing).
    if (o.ok && !o.rom && !settings.DryRun && settings.Confirm.asked() && !cancelled_ &&
        phase_ != RunPhase::Confirming) {
        startConfirm();
        return;
    }
    complete();
}

void UpgradeRun::complete() {
    outcome_.exitStatus = outcome_.ok ? 0 : 1;
    enter(RunPhase::Finished);
    if (handling_ > 0)
        endPending_ = true;
    else
        emit finished(outcome_);
}

void UpgradeRun::tellOutcome(const char* method, const TransportResult& r, bool ok) {
    RunOutcome o;
    o.ok = ok;
    o.router = inHand_.upgradeJob.routerAddress;
    o.method = method;
    o.images = r.filesSent;
    o.sections = r.upgradedSections;
    o.bytes = r.bytesSent;
    // The status line keeps what the transfer said; the log names the target.
    host_.log().append(OutcomeLogLine(o));
}

void UpgradeRun::tellRomOutcome(const char* method, bool ok) {
    RunOutcome& o = outcome_;
    o.rom = true;
    o.router = inHand_.romJob.routerAddress;
    o.method = method;
    o.outputFile = inHand_.romJob.outputPath;
    // What was saved, as the file holds it.
    std::error_code error;
    const auto size = std::filesystem::file_size(inHand_.romJob.outputPath, error);
    o.bytes = ok && !error ? static_cast<int64_t>(size) : 0;
    // Its digest is taken once the program ends.
    o.romRecord = RomRecordOf(inHand_.romJob, false);
    if (ok) o.romRecord.bytes = o.bytes;
    RunOutcome line = o;
    line.ok = ok;
    host_.log().append(OutcomeLogLine(line));
}

void UpgradeRun::startTimer() {
    timer_->start();
}

bool UpgradeRun::timerActive() const {
    return timer_->isActive();
}

void UpgradeRun::pauseTimer() {
    pausedIn_ = timer_->isActive() ? std::optional<RunPhase>(phase_) : std::nullopt;
    timer_->stop();
}

void UpgradeRun::resumeTimer() {
    // A run that ended (or moved on) while the box was up has nothing left to
    // watch.
    if (pausedIn_ == phase_ && !terminating_) timer_->start();
    pausedIn_.reset();
}

}  // namespace fw
