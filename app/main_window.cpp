#include "app/main_window.h"

#include "platform/qt/window_look.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QToolTip>

namespace fw {

namespace {

// Design width of the client area at the original font: the narrowest the
// window gets.
constexpr int kWidth = 344;

// Status texts of this window that should show whole at any font; longer
// ones are elided, the whole text in the tooltip.
const QStringList kLongStatusTexts = {
    "Confirm your password and press Upgrade button to upgrade",
    "Beginning Upgrade. Do Not Exit Until Upgrade Complete !",
    "Your input password is incorrect, please check again.",
};

QGroupBox* Row(QWidget* parent, QBoxLayout* rows, const QString& title = {}) {
    auto* g = new QGroupBox(title, parent);
    rows->addWidget(g);
    return g;
}

// A row's box and the button beside it, the box taking what room is left.
void BoxAndButton(QGridLayout* grid, QLabel* label, QWidget* box, QPushButton* button) {
    grid->addWidget(label, 0, 0, 1, 2);
    grid->addWidget(box, 1, 0);
    grid->addWidget(button, 1, 1);
    grid->setColumnStretch(0, 1);
}

}  // namespace

const char* const kPasswordStyle = "lineedit-password-character: 42";  // '*' for each character
const char* const kPasswordFullTip = "The password has at most 9 characters";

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

    layout_ = *LayoutFor(1, rows_, height(), true, Layout{});
    connect(IPComBox, &QComboBox::editTextChanged, this, [this] { IPComBoxChange(); });
    connect(IPReFresh, &QPushButton::clicked, this, &MainWindow::IPReFreshClick);
    connect(Browse, &QPushButton::clicked, this, &MainWindow::BrowseClick);
    connect(PasswordComBox, &QLineEdit::textChanged, this, &MainWindow::PasswordComBoxChange);
    IPComBox->lineEdit()->installEventFilter(this);
    Exit->installEventFilter(this);
    connectKeys();
}

void MainWindow::connectKeys() {
    // The engineering keys that change the layout work wherever the focus is.
    for (int key : {Qt::Key_F1, Qt::Key_F2, Qt::Key_F3}) {
        auto* s = new QShortcut(QKeySequence(Qt::ALT | Qt::Key(key)), this);
        connect(s, &QShortcut::activated, this, [this, key] { ExitKeyDown(key, true); });
    }
    connect(PasswordComBox, &QLineEdit::returnPressed, this, [this] {
        if (Upgrade->isEnabled() && Upgrade->isVisible()) Upgrade->click();
    });
    // Keys past the field's 9 characters are refused where the user sees it.
    connect(PasswordComBox, &QLineEdit::inputRejected, this, [this] {
        QApplication::beep();
        QToolTip::showText(PasswordComBox->mapToGlobal(QPoint(0, PasswordComBox->height())),
                           kPasswordFullTip, PasswordComBox);
    });
}

MainWindow::~MainWindow() {
    run_.reset();  // the job in hand stops before the files go
    FormClose();
}

void MainWindow::buildControls() {
    // Rows stack without gaps and the window takes the size they ask for, so
    // it follows the user's font and grows and shrinks as rows show and hide.
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    rows->setSizeConstraint(QLayout::SetFixedSize);
    const QFontMetrics fm = fontMetrics();
    const int buttonWidth = std::max(72, fm.horizontalAdvance("Refresh") + 3 * fm.height());

    SearchGroup = Row(this, rows);
    auto* searchLabel =
        new QLabel("Select one device. Or you can &input IP manually :", SearchGroup);
    IPComBox = new QComboBox(SearchGroup);
    IPComBox->setEditable(true);
    IPComBox->setInsertPolicy(QComboBox::InsertAlphabetically);
    // As wide as its longest item, so that detailed items show whole.
    IPComBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    IPComBox->setMinimumContentsLength(28);
    searchLabel->setBuddy(IPComBox);
    IPReFresh = new QPushButton("&Refresh", SearchGroup);
    IPReFresh->setMinimumWidth(buttonWidth);
    BoxAndButton(new QGridLayout(SearchGroup), searchLabel, IPComBox, IPReFresh);

    PasswordGroup = Row(this, rows);
    auto* passwordLabel = new QLabel("&Password", PasswordGroup);
    PasswordComBox = new QLineEdit(PasswordGroup);
    PasswordComBox->setEchoMode(QLineEdit::Password);
    PasswordComBox->setStyleSheet(kPasswordStyle);
    // The user types at most 9 characters; a preset password is kept whole.
    PasswordComBox->setValidator(
        new QRegularExpressionValidator(QRegularExpression(".{0,9}"), PasswordComBox));
    PasswordComBox->setEnabled(false);
    passwordLabel->setBuddy(PasswordComBox);
    auto* passwordRow = new QHBoxLayout(PasswordGroup);
    passwordRow->addWidget(passwordLabel);
    passwordRow->addWidget(PasswordComBox, 1);
    passwordRow->addSpacing(buttonWidth + passwordRow->spacing());

    UpgreadFileGroup = Row(this, rows);
    auto* fileLabel = new QLabel("Select Update File by yourself", UpgreadFileGroup);
    UpdateFileName = new QLineEdit(UpgreadFileGroup);
    UpdateFileName->setReadOnly(true);
    Browse = new QPushButton("&Browse", UpgreadFileGroup);
    Browse->setMinimumWidth(buttonWidth);
    BoxAndButton(new QGridLayout(UpgreadFileGroup), fileLabel, UpdateFileName, Browse);

    ToolGroup = Row(this, rows);
    Upgrade = new QPushButton("&Upgrade", ToolGroup);
    Upgrade->setEnabled(false);
    Exit = new QPushButton("E&xit", ToolGroup);
    for (QPushButton* b : {Upgrade, Exit}) b->setMinimumWidth(buttonWidth * 5 / 4);
    auto* toolRow = new QHBoxLayout(ToolGroup);
    toolRow->addStretch(2);
    toolRow->addWidget(Upgrade);
    toolRow->addStretch(1);
    toolRow->addWidget(Exit);
    toolRow->addStretch(2);
    connect(Exit, &QPushButton::clicked, this, &MainWindow::ExitClick);

    ProgressGroup = Row(this, rows);
    ProgressBar1 = new QProgressBar(ProgressGroup);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(true);
    auto* progressRow = new QHBoxLayout(ProgressGroup);
    progressRow->setContentsMargins(4, 4, 4, 4);
    progressRow->addWidget(ProgressBar1);

    GSystemLog = Row(this, rows, "System Log");
    Memo1 = new LogView(GSystemLog);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setFixedHeight(7 * fm.lineSpacing() + 2 * Memo1->frameWidth() + 6);
    (new QVBoxLayout(GSystemLog))->addWidget(Memo1);

    auto* statusBar = new ElidingStatusBar(this);
    statusBar->setRoomFor(kLongStatusTexts);
    StatusBar1 = statusBar;
    StatusBar1->setSizeGripEnabled(false);
    rows->addWidget(StatusBar1);

    SearchGroup->setMinimumWidth(kWidth);
    setWindowTitle(kDesignTitle);
    rows->activate();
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
    // A ROM download neither takes a file nor offers Upgrade: those rows go
    // (the file box keeps its value, and the log names it).
    if (title == kRomModeTitle && !romWindow_) {
        romWindow_ = true;
        applyLayout(layout_);
    }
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
        // The user sees the window before a search or a run holds the thread.
        AfterFirstPaint(this, [this] { FormActivate(); });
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
            // OK abandons the upgrade: Enter or Escape must not.
            if (dialogs().askSafely("Upgrade Not complete, Do you really want to exit program ?",
                                    "Upgrade Warning", Buttons::OkCancel, Icon::Warning,
                                    Answer::Cancel) != Answer::Ok) {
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
