#include "app/window_controls.h"

#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QStatusBar>
#include <QToolTip>

#include "platform/qt/log_view.h"
#include "platform/qt/window_look.h"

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

void WindowControls::setupControls(QWidget* window) {
    // Rows stack without gaps and the window takes the size they ask for, so
    // it grows and shrinks as rows show and hide.
    auto* rows = new QVBoxLayout(window);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    rows->setSizeConstraint(QLayout::SetFixedSize);
    const QFontMetrics fm = window->fontMetrics();
    const int buttonWidth = std::max(72, fm.horizontalAdvance("Refresh") + 3 * fm.height());
    addChoiceRows(window, rows, buttonWidth);
    addRunRows(window, rows, buttonWidth);

    SearchGroup->setMinimumWidth(kWidth);
    nameControls();
    rows->activate();
    if (QScreen* screen = window->screen())
        window->move(screen->availableGeometry().center() - window->rect().center());
}

void WindowControls::addChoiceRows(QWidget* window, QBoxLayout* rows, int buttonWidth) {
    SearchGroup = Row(window, rows);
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

    PasswordGroup = Row(window, rows);
    auto* passwordLabel = new QLabel("&Password", PasswordGroup);
    passwordEdit = new QLineEdit(PasswordGroup);
    passwordEdit->setEchoMode(QLineEdit::Password);
    passwordEdit->setStyleSheet(kPasswordStyle);
    // The user types at most 9 characters; a preset password is kept whole.
    passwordEdit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(".{0,9}"), passwordEdit));
    passwordEdit->setEnabled(false);
    passwordLabel->setBuddy(passwordEdit);
    // Keys past the field's 9 characters are refused where the user sees it.
    QObject::connect(passwordEdit, &QLineEdit::inputRejected, passwordEdit, [this] {
        QApplication::beep();
        QToolTip::showText(passwordEdit->mapToGlobal(QPoint(0, passwordEdit->height())),
                           kPasswordFullTip, passwordEdit);
    });
    auto* passwordRow = new QHBoxLayout(PasswordGroup);
    passwordRow->addWidget(passwordLabel);
    passwordRow->addWidget(passwordEdit, 1);
    passwordRow->addSpacing(buttonWidth + passwordRow->spacing());

    fileGroup = Row(window, rows);
    auto* fileLabel = new QLabel("Select Update File by yourself", fileGroup);
    UpdateFileName = new QLineEdit(fileGroup);
    UpdateFileName->setReadOnly(true);
    Browse = new QPushButton("&Browse", fileGroup);
    Browse->setMinimumWidth(buttonWidth);
    BoxAndButton(new QGridLayout(fileGroup), fileLabel, UpdateFileName, Browse);
}

void WindowControls::addRunRows(QWidget* window, QBoxLayout* rows, int buttonWidth) {
    ToolGroup = Row(window, rows);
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

    ProgressGroup = Row(window, rows);
    ProgressBar1 = new QProgressBar(ProgressGroup);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(true);
    auto* progressRow = new QHBoxLayout(ProgressGroup);
    progressRow->setContentsMargins(4, 4, 4, 4);
    progressRow->addWidget(ProgressBar1);

    GSystemLog = Row(window, rows, "System Log");
    Memo1 = new LogView(GSystemLog);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setFixedHeight(7 * window->fontMetrics().lineSpacing() + 2 * Memo1->frameWidth() + 6);
    (new QVBoxLayout(GSystemLog))->addWidget(Memo1);

    auto* statusBar = new ElidingStatusBar(window);
    statusBar->setRoomFor(kLongStatusTexts);
    StatusBar1 = statusBar;
    StatusBar1->setSizeGripEnabled(false);
    rows->addWidget(StatusBar1);
}

void WindowControls::nameControls() {
    // Scripts and tests find the controls by these names.
    const std::pair<QObject*, const char*> names[] = {
        {SearchGroup, "SearchGroup"},
        {IPComBox, "IPComBox"},
        {IPReFresh, "IPReFresh"},
        {PasswordGroup, "PasswordGroup"},
        {passwordEdit, "PasswordComBox"},
        {fileGroup, "UpgreadFileGroup"},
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

void WindowControls::showRows(QWidget* window, const Layout& l, bool romWindow) {
    // The rows' order and their stacking are the window's layout; a mode
    // decides which rows show, and the window takes the height they need.
    PasswordGroup->setVisible(l.passwordShown);
    fileGroup->setVisible(l.fileShown && !romWindow);
    Upgrade->setVisible(!romWindow);
    GSystemLog->setVisible(l.logShown);
    window->layout()->activate();
    // A search or a transfer may hold the thread next: show the new rows now.
    if (window->isVisible()) window->repaint();
}

}  // namespace fw
