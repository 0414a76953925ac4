#include "app/session.h"

#include <QKeySequence>
#include <QThread>
#include <QTimer>

#include "app/run_end_actions.h"
#include "app/run_result.h"
#include "app/select_rule.h"
#include "app/window_start.h"
#include "discovery/router_search.h"
#include "engine/advice.h"
#include "package/message_window.h"
#include "package/package_format.h"

namespace fw {

Session::Session(FrontView& view, Automation& automation) : view_(view), automation_(automation) {
    run_ = std::make_unique<UpgradeRun>(*this);
    connect(run_.get(), &UpgradeRun::startDue, this, &Session::startDue);
    connect(run_.get(), &UpgradeRun::phaseChanged, this, [this](RunPhase phase) {
        if (WithdrawsUpgrade(phase)) view_.offerUpgrade(false);
    });
    connect(run_.get(), &UpgradeRun::finished, this, &Session::runEnded);
    run_->setEcho([this](const std::string& address, int cancelFd) {
        return routerAnswers(address, cancelFd);
    });
    start_ = std::make_unique<WindowStart>(*this);
    layout_ = *LayoutFor(LayoutMode::AllRows, true, Layout{});
}

Session::~Session() {
    run_.reset();  // the job in hand stops before the files go
    start_->closePackage();
}

void Session::activate() {
    if (activated_) return;
    activated_ = true;
    start_->activate();
}

void Session::tellAdvice(RunOutcome o) {
    AddAdvice(*this, o);
    const std::vector<AdviceNote> advice = OutcomeAdvice(o);
    for (const AdviceNote& a : advice) log().append("Advice : " + a.text);
    // The router's own words, when it gave any, keep the status line.
    if (!advice.empty() && o.verdict.empty()) status().setText(advice.front().text);
}

void Session::setTitle(const std::string& title) {
    view_.showTitle(title);
    automation_.title(title);
}

void Session::enterRomMode() {
    setTitle(kRomModeTitle);
    // A ROM download neither takes a file nor offers Upgrade: those rows go
    // (the file box keeps its value, and the log names it). Keyed on the
    // mode: a package may give any window the same title.
    if (!romWindow_) {
        romWindow_ = true;
        view_.showRows(layout_, romWindow_);
    }
}

void Session::exitClicked() {
    view_.offerExit(false);
    exitRequested_ = true;
    run_->pauseTimer();
    const UpgradeState state = run_->state();
    if (IsRunning(state)) {
        exitRequested_ = false;
        dialogs().messageBox("Don't Exit Upgrade Program When upgrade Not Complete !",
                             "Upgrade Not Complete", Buttons::Ok, Icon::None);
        view_.offerExit(true);
        QThread::msleep(300);
        // Only a run still going has its watchdog back.
        run_->resumeTimer();
        return;
    }
    if (IsFailed(state))
        dialogs().messageBox("Upgrade Not Success, Please Run Again !", "Upgrade Failure",
                             Buttons::Ok, Icon::None);
    view_.closeFront();
}

bool Session::closing() {
    if (!exitRequested_) {
        run_->pauseTimer();
        const UpgradeState state = run_->state();
        if (IsRunning(state)) {
            // OK abandons the upgrade: Enter or Escape must not.
            if (dialogs().askSafely("Upgrade Not complete, Do you really want to exit program ?",
                                    "Upgrade Warning", Buttons::OkCancel, Icon::Warning,
                                    Answer::Cancel) != Answer::Ok) {
                run_->resumeTimer();
                return false;
            }
        } else if (IsFailed(state)) {
            dialogs().messageBox("Upgrade Not success, please Run again !", "Upgrade Warning",
                                 Buttons::Ok, Icon::None);
        }
    }
    // The job stops (and shows nothing more) before its files go.
    run_->cancel();
    start_->closePackage();
    return true;
}

ExitStatus Session::exitStatus() const {
    if (start_->fatal()) return kExitStartupFailed;
    // The outcome is the one record of success: the result says what the
    // exit status says.
    if (run_->requested() && !run_->outcome().ok) return kExitRunFailed;
    return kExitOk;
}

void Session::Terminate() {
    const RunPhase phase = run_->phase();
    const bool inHand = phase != RunPhase::Idle && phase != RunPhase::Finished;
    run_->terminate();
    // A run in hand closes the window as it ends; otherwise nothing would.
    if (!inHand) QTimer::singleShot(0, this, [this] { closeWindow(); });
}

void Session::closeWindow() {
    exitRequested_ = true;
    view_.closeFront();
}

void Session::EndIfUnattended() {
    // Nobody can take over an unattended run: where the window would now
    // wait for the user, it ends as Exit would.
    if (!automation_.headless() || run_->terminating() || !view_.isOpen() || run_->timerActive())
        return;
    if (IsRunning(run_->state()) || run_->active()) return;
    exitClicked();
}

std::string Session::routerAddress() {
    std::string text = view_.routerText();
    return text.substr(0, text.find(' '));
}

void Session::applyLayout(LayoutMode mode) {
    if (auto l = LayoutFor(mode, LogShown, layout_)) {
        layout_ = *l;
        view_.showRows(layout_, romWindow_);
    }
    // The modes that choose rows (all but AllRows) end with the show-log setting.
    const bool choosesRows =
        mode != LayoutMode::AllRows && mode != LayoutMode::ShowLog && mode != LayoutMode::HideLog;
    if (choosesRows && (run_->settings.Flags & kFlagShowLog)) showLog();
}

void Session::selectRouter() {
    const std::string key = routerAddress();
    RunSettings& run = run_->settings;
    // What a run in hand uses stays as it is.
    if (search_ && !run_->active()) {
        const DeviceTable& table = search_->devices;
        for (int i = 0; i < table.DeviceCount; ++i) {
            const DeviceEntry& row = table.row(i);
            if (row.Address != key) continue;
            SelectEffect e = SelectFor(row.Status, run.HaveFiles, run.Flags,
                                       view_.fileText().empty(), view_.password().empty());
            if (e.enablePassword) view_.enablePassword();
            run.Method = static_cast<UpgradeMethod>(e.method);
            if (e.upgradeEnabled && !*e.upgradeEnabled) view_.offerUpgrade(false);
            if (e.layoutMode) applyLayout(*e.layoutMode);
            if (e.status) status().setText(*e.status);
            if (e.upgradeEnabled && *e.upgradeEnabled) view_.offerUpgrade(true);
        }
    }
    view_.focusRouter();
}

void Session::lookUpTypedRouter() {
    // A search during a run would run the run's timers and sockets inside it.
    if (!search_ || run_->active()) return;
    const std::string key = routerAddress();
    searchWithUpgradeHeld([this, &key] {
        search_->ClearDevices();
        search_->Search(key);
    });
    listRouters();
    selectRouter();
}

void Session::searchWithUpgradeHeld(const std::function<void()>& search) {
    const bool offered = view_.upgradeOffered();
    view_.offerUpgrade(false);
    search();
    view_.offerUpgrade(offered);
}

void Session::listRouters() {
    if (search_) view_.listRouters(search_->ListItems(status(), ListDetail));
}

void Session::refreshClicked() {
    // A run in hand keeps its bar, and no search runs inside it.
    if (run_->active()) return;
    status().setText("Please Wait for Searching Router...");
    LogShown = false;
    view_.offerUpgrade(false);
    progress().setMax(0);
    progress().setPosition(0);
    applyLayout(run_->settings.HaveFiles == 1 ? LayoutMode::NeitherRow : LayoutMode::FileRow);
    if (!search_) return;
    search_->SearchAll();
    listRouters();
    selectRouter();
}

void Session::browseClicked() {
    if (run_->active()) return;  // the run sends what it took at its start
    const std::vector<std::string> files = view_.chooseFiles();
    if (files.empty()) return;  // cancelled
    // A run in hand keeps its own copy of the table.
    packageTable.clear();
    view_.setFileText("");
    if (!run_->active()) view_.offerUpgrade(true);
    std::string box;
    for (const std::string& f : files) {
        if (!packageTable.add(f, kUserImageAttribute, 1)) {
            // The table holds 64 files; the rest are not taken.
            dialogs().messageBox("Max Add File is 64", "Add AppendFile Error", Buttons::Ok,
                                 Icon::Warning);
            break;
        }
        box += f + "; ";
    }
    view_.setFileText(box);
}

void Session::passwordChanged() {
    // A second run cannot start while one is in hand.
    if (!run_->active()) view_.offerUpgrade(true);
    status().setText("Confirm your password and press Upgrade button to upgrade");
}

void Session::engineeringKey(int key, bool alt) {
    if (!alt) return;
    switch (key) {
        case Qt::Key_F1:
            if (!LogShown) showLog();
            return;
        case Qt::Key_F2:
            if (!LogShown) return;
            applyLayout(LayoutMode::HideLog);
            LogShown = false;
            ListDetail = 111;
            return;
        case Qt::Key_F3:
            if (LogShown) return;
            applyLayout(LayoutMode::AllRows);
            run_->settings.HaveFiles = 0;
            LogShown = true;
            ListDetail = 222;
            return;
        case Qt::Key_F5:
            if (LogShown) run_->pauseTimer();
            return;
        default:
            return;
    }
}

void Session::openMessage(const MessageEntry& entry, std::function<void()> closed) {
    OpenMessageWindow(entry, std::move(closed));
}

void Session::closeMessageWindows() {
    CloseMessageWindows();
}

UpgradeRequest Session::upgradeRequest() {
    UpgradeRequest r;
    r.address = routerAddress();
    r.password = view_.password();
    r.fileNamed = !view_.fileText().empty();
    r.package = packageTable;
    r.router = listedRouter(r.address);
    return r;
}

namespace {

// How the device list knows a router, in a word.
const char* StatusKind(int32_t status) {
    switch (status < 0 ? -status : status) {
        case kStatusCrash:
            return "recovery";
        case kStatusNormal:
            return "normal";
        case kStatusDefault:
            return "default";
        case kStatusCrashUnreachable:
            return "recovery_unreachable";
        case kStatusNormalUnreachable:
            return "normal_unreachable";
        case kStatusDefaultUnreachable:
            return "default_unreachable";
        case kStatusPingOnly:
            return "ping_only";
        default:
            return "unknown";
    }
}

}  // namespace

std::optional<RouterRecord> Session::listedRouter(const std::string& address) {
    if (!search_) return std::nullopt;
    for (int i = 0; i < search_->devices.DeviceCount; ++i) {
        const DeviceEntry& row = search_->devices.row(i);
        if (row.Address == address)
            return RouterRecord{row.Address, row.Module, row.Description, StatusKind(row.Status)};
    }
    return std::nullopt;
}

bool Session::routerAnswers(const std::string& address, int cancelFd) {
    if (!search_) return false;
    // An echo this user may not send says nothing of the router: the run
    // goes on, and its transfer finds out.
    return search_->echo().EchoUnless(address, cancelFd) || !search_->echo().EchoAllowed();
}

void Session::showLog() {
    applyLayout(LayoutMode::ShowLog);
    LogShown = true;
    ListDetail = 222;
}

void Session::refreshAndSelect() {
    refreshClicked();
    selectRouter();
}

void Session::runEnded(const RunOutcome& o) {
    // From the event loop: a box the run shows as it ends comes first.
    QMetaObject::invokeMethod(
        this, [this, o] { tellAdvice(o); }, Qt::QueuedConnection);
    const RunSettings& s = run_->settings;
    const EndActions a = ActionsAtEnd(o, {s.Interactive, s.HaveFiles, s.FactoryRelease});
    if (a.offerUpgrade) view_.offerUpgrade(*a.offerUpgrade);
    switch (a.end) {
        case FrontEnd::Stay:
            break;
        case FrontEnd::ExitUnlessLogShown:
            if (LogShown) break;
            [[fallthrough]];
        case FrontEnd::Exit:
            exitClicked();
            break;
        case FrontEnd::CloseUnlessLogShown:
            if (LogShown) break;
            [[fallthrough]];
        case FrontEnd::Close:
            closeWindow();
            break;
        case FrontEnd::SearchAgain:
            refreshAndSelect();
            break;
    }
    // A put or get that ended where the window would now wait for the user
    // ends as Exit would (a cancelled one is closing already).
    if (!s.Interactive && o.kind != OutcomeKind::Cancelled) EndIfUnattended();
}

void Session::startDue(Operation operation) {
    if (operation == Operation::Get) {
        view_.offerUpgrade(false);
        if (run_->settings.Flags & kFlagShowLog) showLog();
        run_->getRom(upgradeRequest());
    } else if (routerAddress().empty()) {
        refreshAndSelect();
    } else if (run_->settings.HaveFiles == 1) {
        run_->upgrade(upgradeRequest());
    }
    // Nothing started, or it ended at once: an unattended window may end.
    EndIfUnattended();
}

}  // namespace fw
