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

    routerGroup->setMinimumWidth(kWidth);
    nameControls();
    rows->activate();
    if (QScreen* screen = window->screen())
        window->move(screen->availableGeometry().center() - window->rect().center());
}

void WindowControls::addChoiceRows(QWidget* window, QBoxLayout* rows, int buttonWidth) {
    routerGroup = Row(window, rows);
    auto* searchLabel =
        new QLabel("Select one device. Or you can &input IP manually :", routerGroup);
    routerBox = new QComboBox(routerGroup);
    routerBox->setEditable(true);
    routerBox->setInsertPolicy(QComboBox::InsertAlphabetically);
    // As wide as its longest item, so that detailed items show whole.
    routerBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    routerBox->setMinimumContentsLength(28);
    searchLabel->setBuddy(routerBox);
    refreshButton = new QPushButton("&Refresh", routerGroup);
    refreshButton->setMinimumWidth(buttonWidth);
    BoxAndButton(new QGridLayout(routerGroup), searchLabel, routerBox, refreshButton);

    passwordGroup = Row(window, rows);
    auto* passwordLabel = new QLabel("&Password", passwordGroup);
    passwordEdit = new QLineEdit(passwordGroup);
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
    auto* passwordRow = new QHBoxLayout(passwordGroup);
    passwordRow->addWidget(passwordLabel);
    passwordRow->addWidget(passwordEdit, 1);
    passwordRow->addSpacing(buttonWidth + passwordRow->spacing());

    fileGroup = Row(window, rows);
    auto* fileLabel = new QLabel("Select Update File by yourself", fileGroup);
    fileNameEdit = new QLineEdit(fileGroup);
    fileNameEdit->setReadOnly(true);
    browseButton = new QPushButton("&Browse", fileGroup);
    browseButton->setMinimumWidth(buttonWidth);
    BoxAndButton(new QGridLayout(fileGroup), fileLabel, fileNameEdit, browseButton);
}

void WindowControls::addRunRows(QWidget* window, QBoxLayout* rows, int buttonWidth) {
    buttonRow = Row(window, rows);
    upgradeButton = new QPushButton("&Upgrade", buttonRow);
    upgradeButton->setEnabled(false);
    exitButton = new QPushButton("E&xit", buttonRow);
    for (QPushButton* b : {upgradeButton, exitButton}) b->setMinimumWidth(buttonWidth * 5 / 4);
    auto* toolRow = new QHBoxLayout(buttonRow);
    toolRow->addStretch(2);
    toolRow->addWidget(upgradeButton);
    toolRow->addStretch(1);
    toolRow->addWidget(exitButton);
    toolRow->addStretch(2);

    progressGroup = Row(window, rows);
    progressBar = new QProgressBar(progressGroup);
    progressBar->setRange(0, 100);
    progressBar->setValue(0);
    progressBar->setTextVisible(true);
    auto* progressRow = new QHBoxLayout(progressGroup);
    progressRow->setContentsMargins(4, 4, 4, 4);
    progressRow->addWidget(progressBar);

    logGroup = Row(window, rows, "System Log");
    logView = new LogView(logGroup);
    logView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    logView->setFixedHeight(7 * window->fontMetrics().lineSpacing() + 2 * logView->frameWidth() +
                            6);
    (new QVBoxLayout(logGroup))->addWidget(logView);

    auto* eliding = new ElidingStatusBar(window);
    eliding->setRoomFor(kLongStatusTexts);
    statusBar = eliding;
    statusBar->setSizeGripEnabled(false);
    rows->addWidget(statusBar);
}

void WindowControls::nameControls() {
    // Scripts and tests find the controls by these names.
    const std::pair<QObject*, const char*> names[] = {
        {routerGroup, "SearchGroup"},
        {routerBox, "IPComBox"},
        {refreshButton, "IPReFresh"},
        {passwordGroup, "PasswordGroup"},
        {passwordEdit, "PasswordComBox"},
        {fileGroup, "UpgreadFileGroup"},
        {fileNameEdit, "UpdateFileName"},
        {browseButton, "Browse"},
        {buttonRow, "ToolGroup"},
        {upgradeButton, "Upgrade"},
        {exitButton, "Exit"},
        {progressGroup, "ProgressGroup"},
        {progressBar, "ProgressBar1"},
        {logGroup, "GSystemLog"},
        {logView, "Memo1"},
        {statusBar, "StatusBar1"},
    };
    for (const auto& [control, name] : names) control->setObjectName(name);
}

void WindowControls::showRows(QWidget* window, const Layout& l, bool romWindow) {
    // The rows' order and their stacking are the window's layout; a mode
    // decides which rows show, and the window takes the height they need.
    passwordGroup->setVisible(l.passwordShown);
    fileGroup->setVisible(l.fileShown && !romWindow);
    upgradeButton->setVisible(!romWindow);
    logGroup->setVisible(l.logShown);
    window->layout()->activate();
    // A search or a transfer may hold the thread next: show the new rows now.
    if (window->isVisible()) window->repaint();
}

}  // namespace fw
