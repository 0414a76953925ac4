#include "app/main_window.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QStatusBar>
#include <QThread>
#include <QTimer>

namespace fw {

namespace {

// Design size of the client area.
constexpr int kWidth = 344;
constexpr int kHeight = 378;

QGroupBox* Row(QWidget* parent, int top, int height, const QString& title = {}) {
    auto* g = new QGroupBox(title, parent);
    g->setGeometry(0, top, kWidth, height);
    return g;
}

}  // namespace

const char* const kPasswordStyle = "lineedit-password-character: 42";  // '*' for each character

MainWindow::MainWindow(Automation& automation, QWidget* parent)
    : QWidget(parent), automation_(automation) {
    buildControls();
    nameControls();
    logPane_ = std::make_unique<QtLogPane>(Memo1, automation_);
    statusLine_ = std::make_unique<QtStatusLine>(StatusBar1, automation_);
    progressBar_ = std::make_unique<QtProgressBar>(ProgressBar1);
    dialogs_ = std::make_unique<QtDialogs>(this, automation_);
    run_ = std::make_unique<UpgradeRun>(*this);
    connect(Upgrade, &QPushButton::clicked, this, &MainWindow::UpgradeClick);

    layout_ = *LayoutFor(1, rows_, kHeight, true, Layout{});
    connect(IPComBox, &QComboBox::editTextChanged, this, [this] { IPComBoxChange(); });
    connect(IPReFresh, &QPushButton::clicked, this, &MainWindow::IPReFreshClick);
    connect(Browse, &QPushButton::clicked, this, &MainWindow::BrowseClick);
    connect(PasswordComBox, &QLineEdit::textChanged, this, &MainWindow::PasswordComBoxChange);
    IPComBox->lineEdit()->installEventFilter(this);
    Exit->installEventFilter(this);
}

MainWindow::~MainWindow() {
    run_.reset();  // the job in hand stops before the files go
    FormClose();
}

void MainWindow::buildControls() {
    SearchGroup = Row(this, 0, 57);
    auto* searchLabel =
        new QLabel("Select one device. Or you can input IP manually :", SearchGroup);
    searchLabel->setGeometry(8, 6, 330, 16);
    IPComBox = new QComboBox(SearchGroup);
    IPComBox->setEditable(true);
    IPComBox->setInsertPolicy(QComboBox::InsertAlphabetically);
    IPComBox->setGeometry(8, 26, 250, 24);
    IPReFresh = new QPushButton("Refresh", SearchGroup);
    IPReFresh->setGeometry(264, 25, 72, 26);

    PasswordGroup = Row(this, 57, 41);
    auto* passwordLabel = new QLabel("Password", PasswordGroup);
    passwordLabel->setGeometry(8, 12, 70, 16);
    PasswordComBox = new QLineEdit(PasswordGroup);
    PasswordComBox->setEchoMode(QLineEdit::Password);
    PasswordComBox->setStyleSheet(kPasswordStyle);
    // The user types at most 9 characters; a preset password is kept whole.
    PasswordComBox->setValidator(
        new QRegularExpressionValidator(QRegularExpression(".{0,9}"), PasswordComBox));
    PasswordComBox->setGeometry(80, 9, 178, 24);
    PasswordComBox->setEnabled(false);

    UpgreadFileGroup = Row(this, 98, 57);
    auto* fileLabel = new QLabel("Select Update File by yourself", UpgreadFileGroup);
    fileLabel->setGeometry(8, 6, 330, 16);
    UpdateFileName = new QLineEdit(UpgreadFileGroup);
    UpdateFileName->setReadOnly(true);
    UpdateFileName->setGeometry(8, 26, 250, 24);
    Browse = new QPushButton("Browse", UpgreadFileGroup);
    Browse->setGeometry(264, 25, 72, 26);

    ToolGroup = Row(this, 155, 41);
    Upgrade = new QPushButton("Upgrade", ToolGroup);
    Upgrade->setGeometry(60, 8, 90, 26);
    Upgrade->setEnabled(false);
    Exit = new QPushButton("Exit", ToolGroup);
    Exit->setGeometry(194, 8, 90, 26);
    connect(Exit, &QPushButton::clicked, this, &MainWindow::ExitClick);

    ProgressGroup = Row(this, 196, 25);
    ProgressBar1 = new QProgressBar(ProgressGroup);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setGeometry(4, 4, kWidth - 8, 17);

    GSystemLog = Row(this, 221, 137, "System Log");
    Memo1 = new LogView(GSystemLog);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setGeometry(6, 20, kWidth - 12, 111);

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setSizeGripEnabled(false);
    StatusBar1->setGeometry(0, kHeight - 19, kWidth, 19);

    setWindowTitle(kDesignTitle);
    setFixedSize(kWidth, kHeight);
    if (QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
}

void MainWindow::nameControls() {
    // Scripts and tests find the controls by these names.
    const std::pair<QObject*, const char*> names[] = {
        {SearchGroup, "SearchGroup"},
        {IPComBox, "IPComBox"},
        {IPReFresh, "IPReFresh"},
        {PasswordGroup, "PasswordGroup"},
        {PasswordComBox, "PasswordComBox"},
        {UpgreadFileGroup, "UpgreadFileGroup"},
        {UpdateFileName, "UpdateFileName"},
        {Browse, "Browse"},
        {ToolGroup, "ToolGroup"},
        {Upgrade, "Upgrade"},
        {Exit, "Exit"},
        {ProgressGroup, "ProgressGroup"},
        {ProgressBar1, "ProgressBar1"},
        {GSystemLog, "GSystemLog"},
        {Memo1, "Memo1"},
        {StatusBar1, "StatusBar1"},
    };
    for (const auto& [control, name] : names) control->setObjectName(name);
}

void MainWindow::setTitle(const std::string& title) {
    setWindowTitle(QString::fromUtf8(title.c_str()));
    automation_.title(title);
}

void MainWindow::fail() {
    // Fatal start-up: the program ends before its message loop; the reader
    // goes with the window, taking the extracted files with it.
    fatal_ = true;
    FormClose();
}

void MainWindow::FormClose() {
    reader_.reset();
}

void MainWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!activated_) {
        activated_ = true;
        QTimer::singleShot(0, this, &MainWindow::FormActivate);
    }
}

void MainWindow::ExitClick() {
    Exit->setEnabled(false);
    exitRequested_ = true;
    run_->stopTimer();
    const UpgradeState state = run_->state();
    if (IsRunning(state)) {
        exitRequested_ = false;
        dialogs().messageBox("Don't Exit Upgrade Program When upgrade Not Complete !",
                             "Upgrade Not Complete", Buttons::Ok, Icon::None);
        Exit->setEnabled(true);
        QThread::msleep(300);
        run_->startTimer();
        return;
    }
    if (IsFailed(state))
        dialogs().messageBox("Upgrade Not Success, Please Run Again !", "Upgrade Failure",
                             Buttons::Ok, Icon::None);
    close();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (!exitRequested_) {
        run_->stopTimer();
        const UpgradeState state = run_->state();
        if (IsRunning(state)) {
            if (dialogs().messageBox("Upgrade Not complete, Do you really want to exit program ?",
                                     "Upgrade Warning", Buttons::OkCancel,
                                     Icon::None) != Answer::Ok) {
                event->ignore();
                run_->startTimer();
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
    FormClose();
}

ExitStatus MainWindow::exitStatus() const {
    if (fatal_) return kExitStartupFailed;
    if (run_->requested() && !run_->succeeded()) return kExitRunFailed;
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
    ExitClick();
}

}  // namespace fw
