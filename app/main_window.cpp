#include "app/main_window.h"

#include <QAbstractItemView>
#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStyle>

#include "app/batch_window.h"
#include "app/window_start.h"
#include "discovery/search_window.h"
#include "platform/qt/window_look.h"
#include "platform/self_exe.h"

namespace fw {

MainWindow::MainWindow(Automation& automation, QWidget* parent)
    : QWidget(parent),
      automation_(automation),
      session_(makeSession()),
      ListDetail(session_->ListDetail),
      LogShown(session_->LogShown),
      packageTable(session_->packageTable) {
    QWidget::setWindowTitle(kDesignTitle);

    connect(upgradeButton, &QPushButton::clicked, this, &MainWindow::upgradeClicked);
    connect(exitButton, &QPushButton::clicked, this, &MainWindow::exitClicked);
    connect(routerBox, &QComboBox::editTextChanged, this, [this] { selectRouter(); });
    connect(refreshButton, &QPushButton::clicked, this, &MainWindow::refreshClicked);
    connect(browseButton, &QPushButton::clicked, this, &MainWindow::browseClicked);
    connect(passwordEdit, &QLineEdit::textChanged, this, [this] { session_->passwordChanged(); });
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
        batchWindow_ = new BatchWindow(OwnExecutablePath(), BatchRunOptions(run().settings), this);
    }
    // A batch under way keeps its rows; otherwise the list is the search's now.
    if (!batchWindow_->running()) {
        RouterSearch* search = session_->search();
        batchWindow_->setCandidates(
            BatchCandidates(search ? search->devices : DeviceTable{}, packageTable));
        batchWindow_->setPassword(passwordEdit->text());
    }
    batchWindow_->show();
    batchWindow_->raise();
    return batchWindow_;
}

std::unique_ptr<Session> MainWindow::makeSession() {
    setupControls(this);
    logPane_ = std::make_unique<QtLogPane>(logView, automation_);
    statusLine_ = std::make_unique<QtStatusLine>(statusBar, automation_);
    progressBar_ = std::make_unique<QtProgressBar>(progressBar, &automation_);
    dialogs_ = std::make_unique<QtDialogs>(this, automation_);
    return std::make_unique<Session>(*this, automation_);
}

MainWindow::~MainWindow() {
    session_.reset();  // the job in hand stops before the seams go
}

void MainWindow::setRefreshForm(SearchWindow* form) {
    session_->setSearch(form);
}

namespace {
QString Q(const std::string& s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}
}  // namespace

std::string MainWindow::routerText() const {
    return routerBox->currentText().toStdString();
}

void MainWindow::setRouterText(const std::string& text) {
    routerBox->setEditText(Q(text));
}

void MainWindow::listRouters(const std::vector<std::string>& items) {
    const QSignalBlocker quiet(routerBox);  // the caller runs Select once, after the fill
    routerBox->clear();
    for (const std::string& item : items) routerBox->addItem(Q(item));
    routerBox->setCurrentIndex(routerBox->count() > 0 ? 0 : -1);
    routerBox->setEditText(routerBox->count() > 0 ? routerBox->itemText(0) : QString());
    // The address leads the text: show it, not the end of a long item.
    if (routerBox->lineEdit()) routerBox->lineEdit()->setCursorPosition(0);
    // Detailed items are long: the list opens as wide as its widest item.
    QAbstractItemView* view = routerBox->view();
    view->setTextElideMode(Qt::ElideNone);
    view->setMinimumWidth(view->sizeHintForColumn(0) + 2 * view->frameWidth() +
                          routerBox->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
}

int MainWindow::listedRouters() const {
    return routerBox->count();
}

void MainWindow::focusRouter() {
    routerBox->setFocus();
}

std::string MainWindow::password() const {
    return passwordEdit->text().toStdString();
}

void MainWindow::setPassword(const std::string& text) {
    passwordEdit->setText(Q(text));
}

void MainWindow::enablePassword() {
    passwordEdit->setStyleSheet(QString("background: white; ") + kPasswordStyle);
    passwordEdit->setEnabled(true);
}

std::string MainWindow::fileText() const {
    return fileNameEdit->text().toStdString();
}

void MainWindow::setFileText(const std::string& text) {
    fileNameEdit->setText(Q(text));
}

std::vector<std::string> MainWindow::chooseFiles() {
    QStringList files;
    if (chooseFiles_) {
        files = chooseFiles_();
    } else if (!automation_.headless()) {
        files = QFileDialog::getOpenFileNames(
            this, QString(), QString(), "BIN Files (*.bin);;EXE Files (*.exe);;All Files (*)");
    }
    std::vector<std::string> chosen;
    for (const QString& f : files) chosen.push_back(f.toStdString());
    return chosen;
}

bool MainWindow::upgradeOffered() const {
    return upgradeButton->isEnabled();
}

void MainWindow::offerUpgrade(bool offered) {
    upgradeButton->setEnabled(offered);
}

void MainWindow::offerExit(bool offered) {
    exitButton->setEnabled(offered);
}

void MainWindow::showRows(const Layout& layout, bool romWindow) {
    WindowControls::showRows(this, layout, romWindow);
}

void MainWindow::showTitle(const std::string& title) {
    setWindowTitle(Q(title));
}

void MainWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The user sees the window before a search or a run holds the thread.
    AfterFirstPaint(this, [this] { session_->activate(); });
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (session_->closing())
        event->accept();
    else
        event->ignore();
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
