#include "app/upgrade_form.h"

#include "app/http_thread.h"
#include "platform/qt/window_look.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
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

namespace {

bool Running(uint16_t state) {
    return state == 11 || state == 121 || state == 131;
}
bool Failed(uint16_t state) {
    return state == 13 || state == 123;
}

}  // namespace

TUpgradeForm1::TUpgradeForm1(Automation& automation, QWidget* parent)
    : QWidget(parent), automation_(automation) {
    buildControls();
    logPane_ = std::make_unique<QtLogPane>(Memo1, automation_);
    statusLine_ = std::make_unique<QtStatusLine>(StatusBar1, automation_);
    progressBar_ = std::make_unique<QtProgressBar>(ProgressBar1);
    dialogs_ = std::make_unique<QtDialogs>(this, automation_);
    StopTimer = new QTimer(this);
    StopTimer->setInterval(1000);
    connect(StopTimer, &QTimer::timeout, this, &TUpgradeForm1::StopTimerTimer);
    connect(Upgrade, &QPushButton::clicked, this, &TUpgradeForm1::UpgradeClick);

    layout_ = *LayoutFor(1, rows_, height(), true, Layout{});
    connect(IPComBox, &QComboBox::editTextChanged, this, [this] { IPComBoxChange(); });
    connect(IPReFresh, &QPushButton::clicked, this, &TUpgradeForm1::IPReFreshClick);
    connect(Browse, &QPushButton::clicked, this, &TUpgradeForm1::BrowseClick);
    connect(PasswordComBox, &QLineEdit::textChanged, this, &TUpgradeForm1::PasswordComBoxChange);
    IPComBox->lineEdit()->installEventFilter(this);
    Exit->installEventFilter(this);
    connectKeys();
}

void TUpgradeForm1::connectKeys() {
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

TUpgradeForm1::~TUpgradeForm1() {
    FinishHttpWorker();
    FormClose();
}

void TUpgradeForm1::buildControls() {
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
    IPComBox->setObjectName("IPComBox");
    IPComBox->setEditable(true);
    IPComBox->setInsertPolicy(QComboBox::InsertAlphabetically);
    // As wide as its longest item, so that detailed items show whole.
    IPComBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    IPComBox->setMinimumContentsLength(28);
    searchLabel->setBuddy(IPComBox);
    IPReFresh = new QPushButton("&Refresh", SearchGroup);
    IPReFresh->setObjectName("IPReFresh");
    IPReFresh->setMinimumWidth(buttonWidth);
    BoxAndButton(new QGridLayout(SearchGroup), searchLabel, IPComBox, IPReFresh);

    PasswordGroup = Row(this, rows);
    auto* passwordLabel = new QLabel("&Password", PasswordGroup);
    PasswordComBox = new QLineEdit(PasswordGroup);
    PasswordComBox->setObjectName("PasswordComBox");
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
    UpdateFileName->setObjectName("UpdateFileName");
    UpdateFileName->setReadOnly(true);
    Browse = new QPushButton("&Browse", UpgreadFileGroup);
    Browse->setObjectName("Browse");
    Browse->setMinimumWidth(buttonWidth);
    BoxAndButton(new QGridLayout(UpgreadFileGroup), fileLabel, UpdateFileName, Browse);

    ToolGroup = Row(this, rows);
    Upgrade = new QPushButton("&Upgrade", ToolGroup);
    Upgrade->setObjectName("Upgrade");
    Upgrade->setEnabled(false);
    Exit = new QPushButton("E&xit", ToolGroup);
    Exit->setObjectName("Exit");
    for (QPushButton* b : {Upgrade, Exit}) b->setMinimumWidth(buttonWidth * 5 / 4);
    auto* toolRow = new QHBoxLayout(ToolGroup);
    toolRow->addStretch(2);
    toolRow->addWidget(Upgrade);
    toolRow->addStretch(1);
    toolRow->addWidget(Exit);
    toolRow->addStretch(2);
    connect(Exit, &QPushButton::clicked, this, &TUpgradeForm1::ExitClick);

    ProgressGroup = Row(this, rows);
    ProgressBar1 = new QProgressBar(ProgressGroup);
    ProgressBar1->setObjectName("ProgressBar1");
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(true);
    auto* progressRow = new QHBoxLayout(ProgressGroup);
    progressRow->setContentsMargins(4, 4, 4, 4);
    progressRow->addWidget(ProgressBar1);

    GSystemLog = Row(this, rows, "System Log");
    Memo1 = new QPlainTextEdit(GSystemLog);
    Memo1->setReadOnly(true);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setFixedHeight(7 * fm.lineSpacing() + 2 * Memo1->frameWidth() + 6);
    (new QVBoxLayout(GSystemLog))->addWidget(Memo1);

    auto* statusBar = new ElidingStatusBar(this);
    statusBar->setRoomFor(kLongStatusTexts);
    StatusBar1 = statusBar;
    StatusBar1->setObjectName("StatusBar1");
    StatusBar1->setSizeGripEnabled(false);
    rows->addWidget(StatusBar1);

    SearchGroup->setMinimumWidth(kWidth);
    setWindowTitle(kDesignTitle);
    rows->activate();
    if (QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
}

void TUpgradeForm1::setTitle(const std::string& title) {
    setWindowTitle(QString::fromUtf8(title.c_str()));
    // A ROM download neither takes a file nor offers Upgrade: those rows go
    // (the file box keeps its value, and the log names it).
    if (title == kRomModeTitle && !romWindow_) {
        romWindow_ = true;
        applyLayout(layout_);
    }
    automation_.title(title);
}

void TUpgradeForm1::fail() {
    // Fatal start-up: the program ends before its message loop; the reader
    // goes with the window, taking the extracted files with it.
    fatal_ = true;
    FormClose();
}

void TUpgradeForm1::FormClose() {
    reader_.reset();
}

void TUpgradeForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!activated_) {
        activated_ = true;
        // The user sees the window before a search or a run holds the thread.
        AfterFirstPaint(this, [this] { FormActivate(); });
    }
}

void TUpgradeForm1::ExitClick() {
    Exit->setEnabled(false);
    exitRequested_ = true;
    StopTimer->stop();
    const uint16_t state = UpgradeState.load();
    if (Running(state)) {
        exitRequested_ = false;
        dialogs().messageBox("Don't Exit Upgrade Program When upgrade Not Complete !",
                             "Upgrade Not Complete", Buttons::Ok, Icon::None);
        Exit->setEnabled(true);
        QThread::msleep(300);
        StopTimer->start();
        return;
    }
    if (Failed(state))
        dialogs().messageBox("Upgrade Not Success, Please Run Again !", "Upgrade Failure",
                             Buttons::Ok, Icon::None);
    close();
}

void TUpgradeForm1::closeEvent(QCloseEvent* event) {
    if (!exitRequested_) {
        StopTimer->stop();
        const uint16_t state = UpgradeState.load();
        if (Running(state)) {
            // OK abandons the upgrade: Enter or Escape must not.
            if (dialogs().askSafely("Upgrade Not complete, Do you really want to exit program ?",
                                    "Upgrade Warning", Buttons::OkCancel, Icon::Warning,
                                    Answer::Cancel) != Answer::Ok) {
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
    if (fatal_) return kExitStartupFailed;
    if (runRequested_ && !runSucceeded_) return kExitRunFailed;
    return kExitOk;
}

}  // namespace fw
