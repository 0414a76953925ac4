#include "app/main_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QThread>

#include "app/batch_window.h"
#include "app/run_result.h"
#include "app/window_start.h"
#include "discovery/search_window.h"
#include "engine/advice.h"
#include "platform/qt/window_look.h"
#include "platform/self_exe.h"

namespace fw {

MainWindow::MainWindow(Automation& automation, QWidget* parent)
    : QWidget(parent), automation_(automation) {
    setupControls(this);
    setWindowTitle(kDesignTitle);
    logPane_ = std::make_unique<QtLogPane>(logView, automation_);
    statusLine_ = std::make_unique<QtStatusLine>(statusBar, automation_);
    progressBar_ = std::make_unique<QtProgressBar>(progressBar, &automation_);
    dialogs_ = std::make_unique<QtDialogs>(this, automation_);
    run_ = std::make_unique<UpgradeRun>(*this);
    connect(run_.get(), &UpgradeRun::asks, this, &MainWindow::runAsks);
    connect(run_.get(), &UpgradeRun::startDue, this, &MainWindow::startDue);
    // From the event loop: a box the run shows as it ends comes first.
    connect(run_.get(), &UpgradeRun::finished, this, [this](const RunOutcome& o) {
        QMetaObject::invokeMethod(
            this, [this, o] { tellAdvice(o); }, Qt::QueuedConnection);
    });
    run_->setEcho([this](const std::string& address, int cancelFd) {
        return routerAnswers(address, cancelFd);
    });
    start_ = std::make_unique<WindowStart>(*this);
    layout_ = *LayoutFor(LayoutMode::AllRows, true, Layout{});

    connect(upgradeButton, &QPushButton::clicked, this, &MainWindow::upgradeClicked);
    connect(exitButton, &QPushButton::clicked, this, &MainWindow::exitClicked);
    connect(routerBox, &QComboBox::editTextChanged, this, [this] { selectRouter(); });
    connect(refreshButton, &QPushButton::clicked, this, &MainWindow::refreshClicked);
    connect(browseButton, &QPushButton::clicked, this, &MainWindow::browseClicked);
    connect(passwordEdit, &QLineEdit::textChanged, this, &MainWindow::passwordChanged);
    connect(passwordEdit, &QLineEdit::returnPressed, this, [this] {
        if (upgradeButton->isEnabled() && upgradeButton->isVisible()) upgradeButton->click();
    });
    // The engineering keys that change the layout work wherever the focus is.
    for (int key : {Qt::Key_F1, Qt::Key_F2, Qt::Key_F3}) {
        auto* s = new QShortcut(QKeySequence(Qt::ALT | Qt::Key(key)), this);
        connect(s, &QShortcut::activated, this, [this, key] { engineeringKey(key, true); });
    }
    routerBox->installEventFilter(this);
    routerBox->lineEdit()->installEventFilter(this);
    exitButton->installEventFilter(this);
    // Several routers at once: from the window's context menu or its key,
    // so the window itself looks as it always did.
    auto* several = new QAction(tr("Upgrade &several..."), this);
    several->setObjectName("upgradeSeveral");
    several->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_U));
    connect(several, &QAction::triggered, this, [this] { upgradeSeveral(); });
    addAction(several);
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

BatchWindow* MainWindow::upgradeSeveral() {
    if (!batchWindow_) {
        batchWindow_ = new BatchWindow(OwnExecutablePath(), BatchRunOptions(run_->settings), this);
    }
    // A batch under way keeps its rows; otherwise the list is the search's now.
    if (!batchWindow_->running()) {
        DeviceTable none;
        batchWindow_->setCandidates(
            BatchCandidates(refresh_ ? refresh_->devices : none, packageTable));
        batchWindow_->setPassword(passwordEdit->text());
    }
    batchWindow_->show();
    batchWindow_->raise();
    return batchWindow_;
}

MainWindow::~MainWindow() {
    run_.reset();  // the job in hand stops before the files go
    start_->closePackage();
}

void MainWindow::tellAdvice(RunOutcome o) {
    AddAdvice(*this, o);
    const std::vector<AdviceNote> advice = OutcomeAdvice(o);
    for (const AdviceNote& a : advice) logPane_->append("Advice : " + a.text);
    // The router's own words, when it gave any, keep the status line.
    if (!advice.empty() && o.verdict.empty()) statusLine_->setText(advice.front().text);
}

void MainWindow::setTitle(const std::string& title) {
    setWindowTitle(QString::fromUtf8(title.c_str()));
    automation_.title(title);
}

void MainWindow::enterRomMode() {
    setTitle(kRomModeTitle);
    // A ROM download neither takes a file nor offers Upgrade: those rows go
    // (the file box keeps its value, and the log names it). Keyed on the
    // mode: a package may give any window the same title.
    if (!romWindow_) {
        romWindow_ = true;
        showRows(this, layout_, romWindow_);
    }
}

void MainWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!activated_) {
        activated_ = true;
        // The user sees the window before a search or a run holds the thread.
        AfterFirstPaint(this, [this] { start_->activate(); });
    }
}

void MainWindow::exitClicked() {
    exitButton->setEnabled(false);
    exitRequested_ = true;
    run_->pauseTimer();
    const UpgradeState state = run_->state();
    if (IsRunning(state)) {
        exitRequested_ = false;
        dialogs().messageBox("Don't Exit Upgrade Program When upgrade Not Complete !",
                             "Upgrade Not Complete", Buttons::Ok, Icon::None);
        exitButton->setEnabled(true);
        QThread::msleep(300);
        // Only a run still going has its watchdog back.
        run_->resumeTimer();
        return;
    }
    if (IsFailed(state))
        dialogs().messageBox("Upgrade Not Success, Please Run Again !", "Upgrade Failure",
                             Buttons::Ok, Icon::None);
    close();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (!exitRequested_) {
        run_->pauseTimer();
        const UpgradeState state = run_->state();
        if (IsRunning(state)) {
            // OK abandons the upgrade: Enter or Escape must not.
            if (dialogs().askSafely("Upgrade Not complete, Do you really want to exit program ?",
                                    "Upgrade Warning", Buttons::OkCancel, Icon::Warning,
                                    Answer::Cancel) != Answer::Ok) {
                event->ignore();
                run_->resumeTimer();
                return;
            }
        } else if (IsFailed(state)) {
            dialogs().messageBox("Upgrade Not success, please Run again !", "Upgrade Warning",
                                 Buttons::Ok, Icon::None);
        }
    }
    event->accept();
    // The job stops (and shows nothing more) before its files go.
    run_->cancel();
    start_->closePackage();
}

ExitStatus MainWindow::exitStatus() const {
    if (start_->fatal()) return kExitStartupFailed;
    // The outcome is the one record of success: the result says what the
    // exit status says.
    if (run_->requested() && !run_->outcome().ok) return kExitRunFailed;
    return kExitOk;
}

void MainWindow::closeWindow() {
    exitRequested_ = true;
    close();
}

void MainWindow::EndIfUnattended() {
    // Nobody can take over an unattended run: where the window would now
    // wait for the user, it ends as Exit would.
    if (!automation_.headless() || run_->terminating() || !isVisible() || run_->timerActive())
        return;
    if (IsRunning(run_->state()) || run_->active()) return;
    exitClicked();
}

}  // namespace fw
