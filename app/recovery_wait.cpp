/*
 * Runs a recovery-mode wait on a 250 ms timer. Each tick refreshes the count-down and, when no
 * search is running, asks RecoveryWaitPlan whether to start a search, keep waiting or give up. A
 * finished search returns its device table through searched(), which either ends the wait as Found
 * and calls found_, or ticks again at once. end() is the only path to GaveUp or Cancelled, and it
 * calls ended_. WaitForRecovery and OfferRecoveryWait wire these callbacks for the start-up hook
 * and the window's offer, and DescribeWait turns an unsuccessful wait into the run's outcome.
 */
#include "app/recovery_wait.h"

#include <QApplication>
#include <QMessageBox>

#include "app/run_result.h"
#include "app/session.h"
#include "app/window_start.h"
#include "discovery/router_search.h"
#include "engine/advice.h"
#include "engine/run_outcome.h"
#include "platform/automation.h"

namespace fw {

namespace {
// The tick only polls; the count-down text changes just once per whole second, and a search is
// started only when the plan says one is due.
constexpr int kTickMs = 250;
}  // namespace

// search_ is built from the member target_, not from the moved-from parameter; this works because
// target_ is declared before search_ and so is initialised first.
RecoveryWait::RecoveryWait(int seconds, std::string target, std::string romId, LogPane& log,
                           StatusLine& status, QObject* parent)
    : QObject(parent),
      plan_(seconds),
      target_(std::move(target)),
      romId_(std::move(romId)),
      log_(log),
      status_(status),
      search_(target_, &log, this) {
    timer_.setInterval(kTickMs);
    connect(&timer_, &QTimer::timeout, this, &RecoveryWait::tick);
}

RecoveryWait::~RecoveryWait() {
    search_.cancel();
}

void RecoveryWait::start() {
    log_.append("Waiting up to " + std::to_string(plan_.seconds()) +
                " s for a router in recovery mode" +
                (romId_.empty() ? std::string() : " with ROM ID " + romId_) +
                (target_.empty() ? std::string() : " at " + target_));
    // The clock starts before the first tick, so secondsLeft and next() measure from here. The
    // direct tick() makes the first search start at once instead of 250 ms later.
    clock_.start();
    timer_.start();
    tick();
}

void RecoveryWait::tick() {
    // Ticks that arrive after Found, GaveUp or Cancelled do nothing.
    if (state_ != State::Waiting) return;
    const int64_t now = clock_.elapsed();
    // shownLeft_ starts at -1, so the first tick always shows the count-down; after that, text and
    // callback fire only when the rounded-up second changes.
    if (const int left = plan_.secondsLeft(now); left != shownLeft_) {
        shownLeft_ = left;
        status_.setText(WaitCountdownText(left, romId_));
        if (countdown_) countdown_(left);
    }
    // No decision is made while a search runs, so a give-up at the bound waits for that search to
    // report.
    if (search_.running()) return;
    switch (plan_.next(now)) {
        case RecoveryWaitPlan::Next::Search:
            // The search is counted before it starts, so searches() includes the one now running.
            plan_.searched();
            search_.start([this](const DeviceTable& t, bool echo) { searched(t, echo); });
            break;
        case RecoveryWaitPlan::Next::GiveUp:
            log_.append("No router entered recovery mode within " +
                        std::to_string(plan_.seconds()) + " s (" +
                        std::to_string(plan_.searches()) + " searches)");
            end(State::GaveUp);
            break;
        case RecoveryWaitPlan::Next::Wait:
            break;
    }
}

void RecoveryWait::searched(const DeviceTable& table, bool echoAllowed) {
    if (state_ != State::Waiting) return;
    const std::vector<LoaderFound> loaders = LoadersIn(table, romId_, echoAllowed);
    // With no matching loader, the wait re-checks the plan at once rather than waiting for the
    // next timer tick.
    if (loaders.empty()) return tick();
    const LoaderFound& first = loaders.front();
    log_.append("Router in recovery mode found : " + first.address + " " + first.module +
                " after " + std::to_string(plan_.searches()) + " searches");
    timer_.stop();
    // The state is set before found_ runs, so a cancel() from inside the callback does nothing.
    // ended_ is never called on this path.
    state_ = State::Found;
    if (found_) found_(first);
}

void RecoveryWait::cancel() {
    if (state_ != State::Waiting) return;
    log_.append("Waiting for recovery mode cancelled");
    end(State::Cancelled);
}

void RecoveryWait::end(State state) {
    state_ = state;
    timer_.stop();
    search_.cancel();
    // ended_ runs last, after the timer and the search have stopped.
    if (ended_) ended_();
}

namespace {

// How to bring the router into recovery mode: the package's words for that,
// else the generic ones.
std::string EnterRecoveryWords(Session& form, const std::string& romId) {
    // A RouterNotFound outcome is built only to ask AdviceFor for the notes that match this ROM
    // ID. The first note's text is used, or "" when there is none.
    RunOutcome notYet;
    notYet.kind = OutcomeKind::RouterNotFound;
    notYet.routerInfo.module = romId;
    const std::vector<AdviceNote> advice = AdviceFor(notYet, form.start().AdviceRecords);
    return advice.empty() ? std::string() : advice.front().text;
}

// The window's box while it waits: the advice, the count-down and Cancel.
QPointer<QMessageBox> WaitBox(RecoveryWait* wait, const std::string& words,
                              const std::string& romId, QWidget* owner) {
    // QPointer becomes null once WA_DeleteOnClose deletes the box, so later count-down or close
    // calls can check it first.
    QPointer<QMessageBox> box =
        new QMessageBox(QMessageBox::Information, "Waiting for recovery mode",
                        QString::fromStdString(words), QMessageBox::Cancel, owner);
    box->setObjectName("RecoveryWaitBox");
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Cancel or Escape rejects the box, and that cancels the wait.
    QObject::connect(box, &QMessageBox::rejected, wait, [wait] { wait->cancel(); });
    wait->onCountdown([box, romId](int left) {
        if (box) box->setInformativeText(QString::fromStdString(WaitCountdownText(left, romId)));
    });
    box->open();
    return box;
}

}  // namespace

std::unique_ptr<RecoveryWait> WaitForRecovery(Session& form, int seconds, Automation& automation,
                                              const std::function<void()>& open) {
    // No wait without a positive bound, a requested put and a start-up free of fatal problems. The
    // caller then opens the front end itself.
    if (seconds <= 0 || !form.run().settings.PutRequested || form.start().fatal()) return nullptr;
    const std::string romId = form.start().ROMID;
    // There is no Qt parent; the returned unique_ptr owns the wait.
    auto wait = std::make_unique<RecoveryWait>(seconds, form.routerAddress(), romId, form.log(),
                                               form.status());
    const std::string words = EnterRecoveryWords(form, romId);
    if (!words.empty()) {
        form.log().append("Advice : " + words);
        automation.note("advice", words);
    }
    QPointer<QMessageBox> box;
    if (!automation.headless()) box = WaitBox(wait.get(), words, romId, nullptr);
    // The callbacks hold form by reference, so the Session must outlive the wait.
    wait->onFound([&form, box, open](const LoaderFound& loader) {
        if (box) box->close();
        form.view().setRouterText(loader.address);
        open();
    });
    wait->onEnded([box] {
        if (box) box->close();
        // No front end was opened, so ending the wait ends the program's loop.
        QCoreApplication::quit();
    });
    wait->start();
    return wait;
}

bool OfferRecoveryWait(Session& form) {
    const RunSettings& run = form.run().settings;
    RouterSearch* search = form.search();
    // Headless, nobody could cancel it: the run goes on as it always did.
    if (form.automation().headless() || !search || !run.MethodFirst ||
        run.Order != MethodOrder::TftpFirst)
        return false;
    const std::string romId = form.start().ROMID;
    // Routers already in recovery mode need no wait.
    if (!LoadersIn(search->devices, romId, search->echo().EchoAllowed()).empty()) return false;
    // A router that answered in normal mode gets TFTP at once, as it always did.
    const std::string asked = form.routerAddress();
    for (int i = 0; i < search->devices.DeviceCount; ++i) {
        const DeviceEntry& row = search->devices.row(i);
        if (row.Address == asked && (row.Status == kStatusNormal || row.Status == kStatusDefault))
            return false;
    }
    // Parented to form; go() frees it with deleteLater, because go runs inside the wait's own
    // found_ or ended_ call.
    auto* wait = new RecoveryWait(RecoveryWaitPlan::kDefaultSeconds, asked, romId, form.log(),
                                  form.status(), &form);
    const std::string words = EnterRecoveryWords(form, romId);
    if (!words.empty()) form.log().append("Advice : " + words);
    QPointer<QMessageBox> box = WaitBox(wait, words, romId, nullptr);
    // Found or not, the run starts as it would have; found, for that router.
    auto go = [&form, wait, box] {
        if (box) box->close();
        form.selectRouter();
        form.run().startTimer();
        wait->deleteLater();
    };
    wait->onFound([&form, search, go](const LoaderFound& loader) {
        // The address is copied out of the loader before the search and list calls.
        const std::string address = loader.address;
        form.searchWithUpgradeHeld([search, &address] { search->Search(address); });
        form.listRouters();
        form.view().setRouterText(address);
        go();
    });
    wait->onEnded(go);
    wait->start();
    return true;
}

void DescribeWait(const RecoveryWait* wait, Session& form, RunOutcome& o) {
    if (!wait || o.kind == OutcomeKind::Cancelled) return;
    const RecoveryWait::State state = wait->state();
    if (state != RecoveryWait::State::GaveUp && state != RecoveryWait::State::Cancelled) return;
    o.ok = false;
    const int seconds = wait->plan().seconds();
    if (state == RecoveryWait::State::GaveUp) {
        o.kind = OutcomeKind::RouterNotFound;
        o.reason = "no router entered recovery mode within " + std::to_string(seconds) + " s (" +
                   std::to_string(wait->plan().searches()) + " searches)";
    } else {
        o.kind = OutcomeKind::Cancelled;
        o.reason = "the wait for recovery mode was cancelled";
    }
    o.routerInfo.module = form.start().ROMID;
    // The module is set to the ROM ID, so AddAdvice looks up the same advice as
    // EnterRecoveryWords.
    AddAdvice(form, o);
}

}  // namespace fw
