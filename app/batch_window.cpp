/*
 * Builds the batch upgrade window and drives one BatchRunner at a time from it. setCandidates
 * fills one list row per router. startClicked turns the checked rows that have an image into batch
 * rows, records in listRowOf_ which list row each came from, and starts the runner. The runner's
 * rowChanged and batchFinished signals land in showRow and finish, which map batch indexes back to
 * list rows through listRowOf_. Closing during a batch cancels it and leaves the close to finish,
 * through closeWhenDone_.
 */
#include "app/batch_window.h"

#include <QCloseEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/batch_file.h"
#include "app/batch_runner.h"

namespace fw {

namespace {

// Shorthand for turning the std::string fields of candidates and run arguments into QStrings.
QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

}  // namespace

// Lays out the router list, the password and the two limits, the summary line and the buttons;
// Cancel stays disabled until a batch starts. Each widget gets an object name it can be looked up
// by.
BatchWindow::BatchWindow(std::string program, std::vector<std::string> options, QWidget* parent)
    : QWidget(parent, Qt::Window), program_(std::move(program)), options_(std::move(options)) {
    setWindowTitle(tr("Upgrade several routers"));
    setObjectName("batchWindow");
    auto* rows = new QVBoxLayout(this);

    list_ = new QTreeWidget(this);
    list_->setObjectName("batchRouters");
    list_->setRootIsDecorated(false);
    list_->setHeaderLabels({tr("Router"), tr("ROM ID"), tr("Description"), tr("Image"), tr("Phase"),
                            tr("Progress"), tr("Outcome"), tr("Advice")});
    list_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    list_->header()->setStretchLastSection(true);
    rows->addWidget(list_);

    auto* settings = new QFormLayout;
    password_ = new QLineEdit(this);
    password_->setObjectName("batchPassword");
    password_->setEchoMode(QLineEdit::Password);
    settings->addRow(tr("&Password:"), password_);
    atOnce_ = new QSpinBox(this);
    atOnce_->setObjectName("batchAtOnce");
    // From the window at most 16 upgrades run at once, one by default.
    atOnce_->setRange(1, 16);
    atOnce_->setValue(1);
    settings->addRow(tr("Upgrades &at once:"), atOnce_);
    maxFail_ = new QSpinBox(this);
    maxFail_->setObjectName("batchMaxFail");
    // 0 shows as "never" through the special value text, matching the schedule's 0 for no failure
    // limit.
    maxFail_->setRange(0, 99);
    maxFail_->setSpecialValueText(tr("never"));
    maxFail_->setSuffix(tr(" failures"));
    settings->addRow(tr("&Stop after:"), maxFail_);
    rows->addLayout(settings);

    summary_ = new QLabel(this);
    summary_->setObjectName("batchSummary");
    rows->addWidget(summary_);

    auto* buttons = new QHBoxLayout;
    start_ = new QPushButton(tr("&Upgrade"), this);
    start_->setObjectName("batchStart");
    cancel_ = new QPushButton(tr("&Cancel"), this);
    cancel_->setObjectName("batchCancel");
    cancel_->setEnabled(false);
    close_ = new QPushButton(tr("C&lose"), this);
    close_->setObjectName("batchClose");
    buttons->addStretch();
    for (QPushButton* b : {start_, cancel_, close_}) buttons->addWidget(b);
    rows->addLayout(buttons);
    connect(start_, &QPushButton::clicked, this, &BatchWindow::startClicked);
    connect(cancel_, &QPushButton::clicked, this, &BatchWindow::cancelClicked);
    // Close goes through close(), so closeEvent handles it exactly like a title-bar close.
    connect(close_, &QPushButton::clicked, this, &QWidget::close);
    resize(760, 360);
}

BatchWindow::~BatchWindow() = default;

// Rebuilds the list with one item per candidate in the same order, so list row i and
// candidates_[i] stay matched, which startClicked relies on.
void BatchWindow::setCandidates(std::vector<BatchCandidate> candidates) {
    candidates_ = std::move(candidates);
    list_->clear();
    for (const BatchCandidate& c : candidates_) {
        auto* item = new QTreeWidgetItem(
            list_, {Q(c.address), Q(c.module), Q(c.description), Q(c.imageNote)});
        // A router without its one image has nothing to run with.
        if (c.image.empty()) {
            // The flags make an imageless row neither checkable nor enabled, while the check state
            // set as data keeps its box drawn unchecked and makes checkState report Unchecked.
            item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable & ~Qt::ItemIsEnabled);
            item->setData(Router, Qt::CheckStateRole, Qt::Unchecked);
        } else {
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(Router, Qt::Checked);
        }
    }
    // Start is offered whenever there is any router, even if none has an image; startClicked then
    // reports that no router is checked.
    start_->setEnabled(!candidates_.empty());
}

void BatchWindow::setPassword(const QString& password) {
    password_->setText(password);
}

// True from a Start until the runner reports finished; false before the first Start.
bool BatchWindow::running() const {
    return runner_ && !runner_->finished();
}

void BatchWindow::startClicked() {
    // A click during a batch does nothing.
    if (running()) return;
    std::vector<BatchRow> rows;
    // Rebuilt for every batch: entry k is the list row of batch row k.
    listRowOf_.clear();
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = list_->topLevelItem(i);
        // Clears the last batch's phase, progress, outcome and advice from every row, checked or
        // not.
        for (int column : {Phase, Progress, Outcome, Advice}) item->setText(column, {});
        const BatchCandidate& c = candidates_[static_cast<size_t>(i)];
        // Skipped rows get no batch row, so batch and list indexes part after the first skip: with
        // list rows 0 and 2 checked, listRowOf_ is {0, 2} and batch row 1 is list row 2.
        if (item->checkState(Router) != Qt::Checked || c.image.empty()) continue;
        // BatchRouter gets the list position counted from 1, the address and the one typed
        // password; its last field stays empty.
        BatchRouter router{i + 1, c.address, password_->text().toStdString(), ""};
        BatchRow row;
        row.address = Q(c.address);
        // Each row's arguments come from BatchRunArguments, given the window's common options and
        // this router's image.
        for (const std::string& a : BatchRunArguments(router, {options_, c.image}))
            row.arguments << Q(a);
        rows.push_back(std::move(row));
        listRowOf_.push_back(i);
        item->setText(Phase, tr("waiting"));
    }
    if (rows.empty()) {
        summary_->setText(tr("No router checked."));
        return;
    }
    // A new runner replaces the previous batch's, which is destroyed here along with its
    // connections.
    runner_ = std::make_unique<BatchRunner>(Q(program_), std::move(rows), atOnce_->value(),
                                            maxFail_->value());
    connect(runner_.get(), &BatchRunner::rowChanged, this, &BatchWindow::showRow);
    connect(runner_.get(), &BatchRunner::batchFinished, this, &BatchWindow::finish);
    // The settings and Start stay locked while the batch runs; only Cancel is opened.
    list_->setEnabled(true);
    start_->setEnabled(false);
    atOnce_->setEnabled(false);
    maxFail_->setEnabled(false);
    cancel_->setEnabled(true);
    // %n chooses the plural form for the number of rows handed to the runner.
    summary_->setText(tr("Upgrading %n router(s)...", "", static_cast<int>(runner_->size())));
    runner_->start();
}

void BatchWindow::cancelClicked() {
    if (!running()) return;
    // Disabled at once so a second click cannot cancel twice; the other controls wait for finish.
    cancel_->setEnabled(false);
    summary_->setText(tr("Cancelling every upgrade..."));
    runner_->cancel();
}

// Redraws one list row from the runner's copy of batch row `batchRow`, mapped to its list row
// through listRowOf_.
void BatchWindow::showRow(int batchRow) {
    const BatchRow& r = runner_->row(static_cast<size_t>(batchRow));
    QTreeWidgetItem* item = list_->topLevelItem(listRowOf_[static_cast<size_t>(batchRow)]);
    item->setText(Phase, r.phase);
    // The percentage is done * 100 / total, written only when total is above 0 so an unknown total
    // is never divided by.
    if (r.total > 0) item->setText(Progress, QStringLiteral("%1 %").arg(r.done * 100 / r.total));
    // Outcome and its reason appear only once the row has a kind; earlier text stays until then.
    if (!r.kind.isEmpty()) {
        item->setText(Outcome, r.kind);
        item->setToolTip(Outcome, r.reason);
    }
    // Advice items are joined on one line in the cell and one per line in the tooltip.
    item->setText(Advice, r.advice.join(QStringLiteral(" ")));
    item->setToolTip(Advice, r.advice.join(QStringLiteral("\n")));
}

// Runs when the batch has ended: marks the routers never started, writes the counts, unlocks the
// settings, emits batchFinished, then closes if a close was put off.
void BatchWindow::finish() {
    const BatchSchedule& s = runner_->schedule();
    // Routers the schedule reports as NotStarted, because of a cancel or the failure limit, get
    // that outcome here.
    for (size_t i = 0; i < runner_->size(); ++i)
        if (s.state(i) == BatchState::NotStarted)
            list_->topLevelItem(listRowOf_[i])->setText(Outcome, tr("not started"));
    const BatchSummary sum = s.summary();
    QString text = tr("%1 succeeded, %2 failed, %3 cancelled, %4 not started")
                       .arg(sum.succeeded)
                       .arg(sum.failed)
                       .arg(sum.cancelled)
                       .arg(sum.notStarted);
    // The limit is read back from the spin box, which was locked during the batch and so still
    // holds what the runner was given.
    if (sum.stoppedByFailures)
        text += maxFail_->value() == 1 ? tr("; stopped after 1 failure")
                                       : tr("; stopped after %1 failures").arg(maxFail_->value());
    summary_->setText(text);
    start_->setEnabled(true);
    atOnce_->setEnabled(true);
    maxFail_->setEnabled(true);
    cancel_->setEnabled(false);
    emit batchFinished();
    // Set by closeEvent; nothing runs now, so this close is accepted.
    if (closeWhenDone_) close();
}

void BatchWindow::closeEvent(QCloseEvent* event) {
    // Closing ends every upgrade first; the window goes once they have ended.
    if (running()) {
        // finish reads this flag and calls close() again once every run has ended.
        closeWhenDone_ = true;
        cancelClicked();
        event->ignore();
        return;
    }
    event->accept();
}

}  // namespace fw
