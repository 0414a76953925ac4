/*
 * Builds the fixed-size upgrade window by hand, placing stacked group-box rows and their controls,
 * then wires those controls to the window's actions. The constructor must run buildControls first,
 * because the log, status and progress seams wrap widgets it creates. A one-second StopTimer
 * drives StopTimerTimer, and FormActivate is deferred to the first show. Exit and the window close
 * both read the shared atomic UpgradeState: they refuse, warn or ask depending on whether it holds
 * a running or failed value. exitRequested_ keeps closeEvent from asking again after Exit has
 * decided. FormClose releases the package reader on every exit path.
 */
#include "app/upgrade_form.h"

#include "app/http_thread.h"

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

// Adds a full-width group box at vertical offset top; rows stack by starting each one where the
// last ended, e.g. the password row at 0 + 57 = 57.
QGroupBox* Row(QWidget* parent, int top, int height, const QString& title = {}) {
    auto* g = new QGroupBox(title, parent);
    g->setGeometry(0, top, kWidth, height);
    return g;
}

}  // namespace

const char* const kPasswordStyle = "lineedit-password-character: 42";  // '*' for each character

namespace {

// The states in which Exit refuses to close and a window close asks for confirmation.
bool Running(uint16_t state) {
    return state == 11 || state == 121 || state == 131;
}
// The states in which Exit and close tell the user the run did not succeed before closing.
bool Failed(uint16_t state) {
    return state == 13 || state == 123;
}

}  // namespace

TUpgradeForm1::TUpgradeForm1(Automation& automation, QWidget* parent)
    : QWidget(parent), automation_(automation) {
    buildControls();
    // These seams wrap Memo1, StatusBar1 and ProgressBar1, so they must be made after
    // buildControls.
    logPane_ = std::make_unique<QtLogPane>(Memo1, automation_);
    statusLine_ = std::make_unique<QtStatusLine>(StatusBar1, automation_);
    progressBar_ = std::make_unique<QtProgressBar>(ProgressBar1);
    dialogs_ = std::make_unique<QtDialogs>(this, automation_);
    StopTimer = new QTimer(this);
    StopTimer->setInterval(1000);
    connect(StopTimer, &QTimer::timeout, this, &TUpgradeForm1::StopTimerTimer);
    connect(Upgrade, &QPushButton::clicked, this, &TUpgradeForm1::UpgradeClick);

    // The result of LayoutFor is dereferenced without a check, so mode 1 must always yield a
    // layout.
    layout_ = *LayoutFor(1, rows_, kHeight, true, Layout{});
    connect(IPComBox, &QComboBox::editTextChanged, this, [this] { IPComBoxChange(); });
    connect(IPReFresh, &QPushButton::clicked, this, &TUpgradeForm1::IPReFreshClick);
    connect(Browse, &QPushButton::clicked, this, &TUpgradeForm1::BrowseClick);
    connect(PasswordComBox, &QLineEdit::textChanged, this, &TUpgradeForm1::PasswordComBoxChange);
    // Key events on the IP box's editor and on Exit pass through this window's eventFilter before
    // the widgets see them.
    IPComBox->lineEdit()->installEventFilter(this);
    Exit->installEventFilter(this);
}

TUpgradeForm1::~TUpgradeForm1() {
    // The HTTP worker is finished before FormClose releases the reader.
    FinishHttpWorker();
    FormClose();
}

void TUpgradeForm1::buildControls() {
    SearchGroup = Row(this, 0, 57);
    auto* searchLabel =
        new QLabel("Select one device. Or you can input IP manually :", SearchGroup);
    searchLabel->setGeometry(8, 6, 330, 16);
    IPComBox = new QComboBox(SearchGroup);
    IPComBox->setEditable(true);
    // Entries the user confirms in the editable box are inserted in sorted order.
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
    // The user cannot type a path here; the field only shows a chosen file.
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
    connect(Exit, &QPushButton::clicked, this, &TUpgradeForm1::ExitClick);

    ProgressGroup = Row(this, 196, 25);
    ProgressBar1 = new QProgressBar(ProgressGroup);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    // kWidth - 8 = 336 leaves a 4-pixel margin on each side of the bar.
    ProgressBar1->setGeometry(4, 4, kWidth - 8, 17);

    GSystemLog = Row(this, 221, 137, "System Log");
    Memo1 = new LogView(GSystemLog);
    Memo1->setObjectName("Memo1");
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setGeometry(6, 20, kWidth - 12, 111);

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setSizeGripEnabled(false);
    // kHeight - 19 = 359 puts the status bar on the last 19 pixels, just below the log row that
    // ends at 221 + 137 = 358.
    StatusBar1->setGeometry(0, kHeight - 19, kWidth, 19);

    setWindowTitle(kDesignTitle);
    setFixedSize(kWidth, kHeight);
    // Centres the window on the screen's available area; with no screen the window stays where Qt
    // placed it.
    if (QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
}

void TUpgradeForm1::setTitle(const std::string& title) {
    setWindowTitle(QString::fromUtf8(title.c_str()));
    // The automation side receives the same title as the window.
    automation_.title(title);
}

void TUpgradeForm1::fail() {
    // Fatal start-up: the program ends before its message loop; the reader
    // goes with the window, taking the extracted files with it.
    fatal_ = true;
    FormClose();
}

void TUpgradeForm1::FormClose() {
    // Called from fail, closeEvent and the destructor, so it can run more than once; resetting an
    // empty unique_ptr does nothing.
    reader_.reset();
}

void TUpgradeForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // FormActivate runs on the first show only; the zero-delay timer starts it after this show
    // event has been handled.
    if (!activated_) {
        activated_ = true;
        QTimer::singleShot(0, this, &TUpgradeForm1::FormActivate);
    }
}

void TUpgradeForm1::ExitClick() {
    // Exit stays disabled while its boxes are up, so a second click cannot re-enter.
    Exit->setEnabled(false);
    // Set before close() so that closeEvent skips its own query, and cleared again when the close
    // is refused so later closes do ask.
    exitRequested_ = true;
    StopTimer->stop();
    const uint16_t state = UpgradeState.load();
    if (Running(state)) {
        exitRequested_ = false;
        dialogs().messageBox("Don't Exit Upgrade Program When upgrade Not Complete !",
                             "Upgrade Not Complete", Buttons::Ok, Icon::None);
        Exit->setEnabled(true);
        QThread::msleep(300);
        // The timer was stopped for the box and resumes only when the window stays open.
        StopTimer->start();
        return;
    }
    if (Failed(state))
        dialogs().messageBox("Upgrade Not Success, Please Run Again !", "Upgrade Failure",
                             Buttons::Ok, Icon::None);
    close();
}

void TUpgradeForm1::closeEvent(QCloseEvent* event) {
    // Only a close not started by Exit asks here; after Exit the timer is already stopped and the
    // state already judged.
    if (!exitRequested_) {
        StopTimer->stop();
        const uint16_t state = UpgradeState.load();
        if (Running(state)) {
            if (dialogs().messageBox("Upgrade Not complete, Do you really want to exit program ?",
                                     "Upgrade Warning", Buttons::OkCancel,
                                     Icon::None) != Answer::Ok) {
                // Anything but Ok keeps the window open and restarts the timer.
                event->ignore();
                StopTimer->start();
                return;
            }
        } else if (Failed(state)) {
            dialogs().messageBox("Upgrade Not success, please Run again !", "Upgrade Warning",
                                 Buttons::Ok, Icon::None);
        }
    }
    event->accept();
    FormClose();
}

ExitStatus TUpgradeForm1::exitStatus() const {
    // Checks run in order of precedence: a start-up failure wins over a failed run, and a run
    // never requested always gives kExitOk.
    if (fatal_) return kExitStartupFailed;
    if (runRequested_ && !runSucceeded_) return kExitRunFailed;
    return kExitOk;
}

}  // namespace fw
