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

std::string MainWindow::password() {
    return passwordEdit->text().toStdString();
}

bool MainWindow::fileNamed() {
    return !UpdateFileName->text().isEmpty();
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

std::optional<RouterRecord> MainWindow::listedRouter(const std::string& address) {
    if (!refresh_) return std::nullopt;
    for (int i = 0; i < refresh_->devices.DeviceCount; ++i) {
        const DeviceEntry& row = refresh_->devices.row(i);
        if (row.Address == address)
            return RouterRecord{row.Address, row.Module, row.Description, StatusKind(row.Status)};
    }
    return std::nullopt;
}

bool MainWindow::routerAnswers(const std::string& address, int cancelFd) {
    return refresh_ && refresh_->echo().EchoUnless(address, cancelFd);
}

void MainWindow::showLog() {
    applyLayout(LayoutMode::ShowLog);
    LogShown = true;
    ListDetail = 222;
}

void MainWindow::setUpgradeEnabled(bool enabled) {
    Upgrade->setEnabled(enabled);
}

void MainWindow::refreshAndSelect() {
    IPReFreshClick();
    IPComBoxChange();
}

}  // namespace fw
