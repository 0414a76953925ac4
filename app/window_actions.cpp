// What the main window's controls do: Select, Enter, Refresh, Browse, the
// password field, the engineering keys and the layout modes.
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

#include "app/main_window.h"
#include "app/select_rule.h"
#include "discovery/search_window.h"
#include "package/package_format.h"

namespace fw {

std::string MainWindow::routerAddress() {
    std::string text = routerBox->currentText().toStdString();
    return text.substr(0, text.find(' '));
}

void MainWindow::applyLayout(LayoutMode mode) {
    if (auto l = LayoutFor(mode, LogShown, layout_)) {
        layout_ = *l;
        showRows(this, layout_, romWindow_);
    }
    // The modes that choose rows (all but AllRows) end with the show-log setting.
    const bool choosesRows =
        mode != LayoutMode::AllRows && mode != LayoutMode::ShowLog && mode != LayoutMode::HideLog;
    if (choosesRows && (run_->settings.Flags & kFlagShowLog)) showLog();
}

void MainWindow::selectRouter() {
    const std::string key = routerAddress();
    RunSettings& run = run_->settings;
    // What a run in hand uses stays as it is.
    if (refresh_ && !run_->active()) {
        const DeviceTable& table = refresh_->devices;
        for (int i = 0; i < table.DeviceCount; ++i) {
            const DeviceEntry& row = table.row(i);
            if (row.Address != key) continue;
            SelectEffect e =
                SelectFor(row.Status, run.HaveFiles, run.Flags, fileNameEdit->text().isEmpty(),
                          passwordEdit->text().isEmpty());
            if (e.enablePassword) {
                passwordEdit->setStyleSheet(QString("background: white; ") + kPasswordStyle);
                passwordEdit->setEnabled(true);
            }
            run.Method = static_cast<UpgradeMethod>(e.method);
            if (e.upgradeEnabled && !*e.upgradeEnabled) upgradeButton->setEnabled(false);
            if (e.layoutMode) applyLayout(*e.layoutMode);
            if (e.status) status().setText(*e.status);
            if (e.upgradeEnabled && *e.upgradeEnabled) upgradeButton->setEnabled(true);
        }
    }
    routerBox->setFocus();
}

void MainWindow::lookUpTypedRouter() {
    // A search during a run would run the run's timers and sockets inside it.
    if (!refresh_ || run_->active()) return;
    const std::string key = routerAddress();
    searchWithUpgradeHeld([this, &key] {
        refresh_->ClearDevices();
        refresh_->Search(key);
    });
    refresh_->FillDeviceList(routerBox, status(), ListDetail);
    selectRouter();
}

void MainWindow::searchWithUpgradeHeld(const std::function<void()>& search) {
    const bool offered = upgradeButton->isEnabled();
    upgradeButton->setEnabled(false);
    search();
    upgradeButton->setEnabled(offered);
}

void MainWindow::refreshClicked() {
    // A run in hand keeps its bar, and no search runs inside it.
    if (run_->active()) return;
    status().setText("Please Wait for Searching Router...");
    LogShown = false;
    upgradeButton->setEnabled(false);
    progress().setMax(0);
    progress().setPosition(0);
    applyLayout(run_->settings.HaveFiles == 1 ? LayoutMode::NeitherRow : LayoutMode::FileRow);
    if (!refresh_) return;
    refresh_->exec();
    refresh_->FillDeviceList(routerBox, status(), ListDetail);
    selectRouter();
}

void MainWindow::browseClicked() {
    if (run_->active()) return;  // the run sends what it took at its start
    QStringList files;
    if (chooseFiles_) {
        files = chooseFiles_();
    } else if (!automation_.headless()) {
        files = QFileDialog::getOpenFileNames(
            this, QString(), QString(), "BIN Files (*.bin);;EXE Files (*.exe);;All Files (*)");
    }
    if (files.isEmpty()) return;  // cancelled
    // A run in hand keeps its own copy of the table.
    packageTable.clear();
    fileNameEdit->clear();
    if (!run_->active()) upgradeButton->setEnabled(true);
    QString box;
    for (const QString& f : files) {
        if (!packageTable.add(f.toStdString(), kUserImageAttribute, 1)) {
            // The table holds 64 files; the rest are not taken.
            dialogs().messageBox("Max Add File is 64", "Add AppendFile Error", Buttons::Ok,
                                 Icon::Warning);
            break;
        }
        box += f + "; ";
    }
    fileNameEdit->setText(box);
}

void MainWindow::passwordChanged() {
    // A second run cannot start while one is in hand.
    if (!run_->active()) upgradeButton->setEnabled(true);
    status().setText("Confirm your password and press Upgrade button to upgrade");
}

void MainWindow::engineeringKey(int key, bool alt) {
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

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Typed keys reach the combo box, which hands them to its line edit
        // past any filter; tests and tools may send them to either.
        if ((watched == routerBox || watched == routerBox->lineEdit()) &&
            (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            lookUpTypedRouter();
            return true;
        }
        if (watched == exitButton) engineeringKey(key->key(), key->modifiers() & Qt::AltModifier);
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace fw
