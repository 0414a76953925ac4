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
    return PasswordComBox->text().toStdString();
}

bool MainWindow::fileNamed() {
    return !UpdateFileName->text().isEmpty();
}

std::optional<std::string> MainWindow::routerModule(const std::string& address) {
    if (!refresh_) return std::nullopt;
    for (int i = 0; i < refresh_->devices.DeviceCount; ++i)
        if (refresh_->devices.row(i).Address == address) return refresh_->devices.row(i).Module;
    return std::nullopt;
}

bool MainWindow::routerAnswers(const std::string& address) {
    return refresh_ && refresh_->echo().Echo(address);
}

void MainWindow::showLog() {
    LayoutMode(6);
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
