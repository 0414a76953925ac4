// The main window as the host of its upgrade run: what the run asks of the
// window, and the transports handed to it.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include "app/main_window.h"
#include "discovery/search_window.h"
#include "package/message_window.h"

namespace fw {

MessagePresenter MainWindow::messagePresenter() {
    return MessageWindowPresenter();
}

void MainWindow::closeMessageWindows() {
    CloseMessageWindows();
}

UpgradeRequest MainWindow::upgradeRequest() {
    UpgradeRequest r;
    r.address = routerAddress();
    r.password = passwordEdit->text().toStdString();
    r.fileNamed = !fileNameEdit->text().isEmpty();
    r.package = packageTable;
    // Empty when there is no device list or the address is not listed; the request still carries
    // the address and password.
    r.router = listedRouter(r.address);
    return r;
}

namespace {

// How the device list knows a router, in a word.
const char* StatusKind(int32_t status) {
    // A negative status is named by its absolute value, so -kStatusNormal also gives "normal";
    // codes outside the list give "unknown".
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

std::optional<RouterRecord> MainWindow::listedRouter(const std::string& address) {
    if (!refresh_) return std::nullopt;
    // A linear scan over the devices; the first row whose address matches exactly is returned.
    for (int i = 0; i < refresh_->devices.DeviceCount; ++i) {
        const DeviceEntry& row = refresh_->devices.row(i);
        if (row.Address == address)
            return RouterRecord{row.Address, row.Module, row.Description, StatusKind(row.Status)};
    }
    return std::nullopt;
}

bool MainWindow::routerAnswers(const std::string& address, int cancelFd) {
    // Without a device list, no router is reported as answering.
    if (!refresh_) return false;
    // An echo this user may not send says nothing of the router: the run
    // goes on, and its transfer finds out.
    return refresh_->echo().EchoUnless(address, cancelFd) || !refresh_->echo().EchoAllowed();
}

void MainWindow::showLog() {
    applyLayout(LayoutMode::ShowLog);
    LogShown = true;
    // The log is shown in two ways here: the ShowLog layout and LogShown, which the
    // *UnlessLogShown asks then check.
    ListDetail = 222;
}

void MainWindow::refreshAndSelect() {
    refreshClicked();
    selectRouter();
}

void MainWindow::runAsks(WindowAsk ask) {
    switch (ask) {
        case WindowAsk::OfferUpgrade:
        case WindowAsk::WithdrawUpgrade:
            upgradeButton->setEnabled(ask == WindowAsk::OfferUpgrade);
            break;
        case WindowAsk::ShowLog:
            showLog();
            break;
        // When the log is shown, the run stays open so the user can read it; otherwise control
        // falls through to Exit.
        case WindowAsk::ExitUnlessLogShown:
            if (LogShown) break;
            [[fallthrough]];
        case WindowAsk::Exit:
            exitClicked();
            break;
        case WindowAsk::CloseUnlessLogShown:
            if (LogShown) break;
            [[fallthrough]];
        case WindowAsk::Close:
            closeWindow();
            break;
        case WindowAsk::SearchAgain:
            refreshAndSelect();
            break;
        case WindowAsk::Settled:
            EndIfUnattended();
            break;
    }
}

// Get always starts a ROM download; for other operations, an empty address triggers a search and
// selection, and an upgrade starts only when files are present; otherwise nothing starts.
void MainWindow::startDue(Operation operation) {
    if (operation == Operation::Get) {
        run_->getRom(upgradeRequest());
    } else if (routerAddress().empty()) {
        refreshAndSelect();
    } else if (run_->settings.HaveFiles == 1) {
        run_->upgrade(upgradeRequest());
    }
}

}  // namespace fw
