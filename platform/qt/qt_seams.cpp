/*
 * Lets worker threads drive the log pane, status bar, progress bar and message boxes: each update
 * goes to Automation first, then reaches its widget through RunOnGuiThread. Log lines and progress
 * steps are coalesced: the first update after a flush sets scheduled_ and queues the start of a
 * single-shot 50 ms timer on the GUI thread, and the timer's flush takes whatever was gathered
 * under the mutex. Widgets are held by QPointer, so updates that arrive after their widget is
 * destroyed are dropped. Message boxes always run on the GUI thread, a worker waiting in
 * RunOnGuiThreadAndWait; headless runs answer with the first button and report the box.
 */
#include "platform/qt/qt_seams.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QGridLayout>
#include <QMessageBox>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <optional>

#include "platform/box_look.h"
#include "platform/qt/gui_wait.h"

namespace fw {

namespace {

QString Q(const std::string& s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

bool OnThreadOf(QObject* context) {
    return QThread::currentThread() == context->thread();
}

QMessageBox::StandardButtons ToQt(Buttons b) {
    switch (b) {
        case Buttons::Ok:
            return QMessageBox::Ok;
        case Buttons::OkCancel:
            return QMessageBox::Ok | QMessageBox::Cancel;
        case Buttons::YesNo:
            return QMessageBox::Yes | QMessageBox::No;
        case Buttons::YesNoCancel:
            return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
        case Buttons::Yes:
            return QMessageBox::Yes;
    }
    return QMessageBox::Ok;
}

QMessageBox::Icon ToQt(Icon i) {
    switch (i) {
        case Icon::None:
            return QMessageBox::NoIcon;
        case Icon::Information:
            return QMessageBox::Information;
        case Icon::Warning:
            return QMessageBox::Warning;
        case Icon::Error:
            return QMessageBox::Critical;
        case Icon::Question:
            return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

Answer FromQt(int button, Buttons set) {
    switch (button) {
        case QMessageBox::Ok:
            return Answer::Ok;
        case QMessageBox::Yes:
            return Answer::Yes;
        case QMessageBox::No:
            return Answer::No;
        case QMessageBox::Cancel:
            return Answer::Cancel;
        default:  // closed without a button: the set's escape answer
            // Closing a YesNo box answers No; closing an OkCancel or YesNoCancel box answers
            // Cancel.
            return (set == Buttons::Ok)      ? Answer::Ok
                   : (set == Buttons::Yes)   ? Answer::Yes
                   : (set == Buttons::YesNo) ? Answer::No
                                             : Answer::Cancel;
    }
}

QMessageBox::StandardButton ToQtButton(Answer a) {
    switch (a) {
        case Answer::Ok:
            return QMessageBox::Ok;
        case Answer::Cancel:
            return QMessageBox::Cancel;
        case Answer::Yes:
            return QMessageBox::Yes;
        case Answer::No:
            return QMessageBox::No;
    }
    // NoButton matches no button in the box, so the default and escape buttons stay as QMessageBox
    // chose them.
    return QMessageBox::NoButton;
}

// The title bar holds the caption, the icon and the window buttons: a box
// with a short text must still be wide enough for a whole caption.
void MakeRoomForCaption(QMessageBox& box, const QString& caption) {
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    // A box without a grid layout keeps its own width.
    if (!grid) return;
    const QFont titleFont = QApplication::font("QMdiSubWindowTitleBar");
    // The caption's width plus eight title-bar heights for the icon and window buttons; the spacer
    // in a new bottom row spanning every column sets a minimum width and adds no height.
    const int room =
        QFontMetrics(titleFont).horizontalAdvance(caption) + 8 * QFontMetrics(titleFont).height();
    grid->addItem(new QSpacerItem(room, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

}  // namespace

namespace {
// How long log lines and progress steps may wait to reach their widgets.
constexpr int kLogBatchMs = 50;
}  // namespace

void RunOnGuiThread(QObject* context, std::function<void()> fn) {
    // A null context drops the call.
    if (!context) return;
    if (OnThreadOf(context))
        fn();
    else
        QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
}

QtLogPane::QtLogPane(LogView* memo, Automation& automation)
    : memo_(memo), ownsTimer_(memo == nullptr), automation_(automation), timer_(new QTimer(memo)) {
    timer_->setSingleShot(true);
    timer_->setInterval(kLogBatchMs);
    QObject::connect(timer_, &QTimer::timeout, [this] { flush(); });
}

QtLogPane::~QtLogPane() {
    // If the pane was destroyed, memo_ is null and the timer went with it, so it is deleted here
    // only while the pane lives or when there never was one.
    if (memo_ || ownsTimer_) {
        timer_->stop();
        delete timer_;
    }
}

void QtLogPane::append(const std::string& line) {
    // Automation gets every line at once, ahead of the batching.
    automation_.log(line);
    if (ownsTimer_) return;
    std::lock_guard lock(mutex_);
    pending_.push_back(line);
    // Only the first line since the last flush queues a timer start; later ones wait for the same
    // flush.
    if (scheduled_) return;
    scheduled_ = true;
    // A QPointer copy, so a timer destroyed with the pane before this runs is left alone.
    RunOnGuiThread(memo_, [timer = QPointer<QTimer>(timer_)] {
        if (timer) timer->start();
    });
}

void QtLogPane::flush() {
    std::vector<std::string> lines;
    {
        std::lock_guard lock(mutex_);
        // Swapped under the lock and added outside it, so workers are not held while the widget
        // updates; clearing scheduled_ lets the next line schedule again.
        lines.swap(pending_);
        scheduled_ = false;
    }
    if (memo_) memo_->appendLines(lines);
}

QtStatusLine::QtStatusLine(QStatusBar* bar, Automation& automation)
    : bar_(bar), automation_(automation) {}

void QtStatusLine::setText(const std::string& text) {
    // The status reaches Automation even when there is no bar.
    automation_.status(text);
    RunOnGuiThread(bar_, [bar = bar_, text] {
        // showMessage repaints at once; a transfer sets the same text per block.
        const QString q = Q(text);
        if (bar && bar->currentMessage() != q) bar->showMessage(q);
    });
}

QtProgressBar::QtProgressBar(QProgressBar* bar, Automation* automation)
    : bar_(bar),
      ownsTimer_(bar == nullptr),
      automation_(automation),
      timer_(new QTimer(bar)),
      flushes_(timer_) {
    timer_->setSingleShot(true);
    timer_->setInterval(kLogBatchMs);
    QObject::connect(timer_, &QTimer::timeout, [this] { flush(); });
}

QtProgressBar::~QtProgressBar() {
    if (bar_ || ownsTimer_) {
        timer_->stop();
        delete timer_;
    }
}

void QtProgressBar::showFailure() {
    {
        std::lock_guard lock(mutex_);
        // Zeroed here too, so a flush still pending does not put the old position back.
        position_ = 0;
    }
    RunOnGuiThread(bar_, [bar = bar_] {
        if (bar) bar->setValue(0);
    });
}

void QtProgressBar::setMax(int max) {
    {
        std::lock_guard lock(mutex_);
        max_ = max;
    }
    RunOnGuiThread(bar_, [bar = bar_, max] {
        // A range of 0..0 would animate as "busy"; an empty bar is meant.
        if (bar) bar->setRange(0, std::max(max, 1));
        // An empty range also resets the value.
        if (bar && max <= 0) bar->setValue(0);
    });
}

void QtProgressBar::setPosition(int position) {
    {
        std::lock_guard lock(mutex_);
        position_ = position;
    }
    // Zero skips the coalescing and reaches the bar at once.
    if (position == 0) {
        // A run starts: the bar must not show the last run's end meanwhile.
        RunOnGuiThread(bar_, [bar = bar_] {
            if (bar) bar->setValue(0);
        });
        return;
    }
    schedule();
}

void QtProgressBar::advance(int by) {
    {
        std::lock_guard lock(mutex_);
        position_ += by;
    }
    schedule();
}

void QtProgressBar::schedule() {
    {
        std::lock_guard lock(mutex_);
        // Only the first step since the last flush queues the timer start.
        if (scheduled_) return;
        scheduled_ = true;
    }
    RunOnGuiThread(flushes_, [timer = flushes_] {
        if (timer) timer->start();
    });
}

void QtProgressBar::flush() {
    long long position;
    int max;
    {
        std::lock_guard lock(mutex_);
        // Cleared before reading, so a step arriving after this schedules a new flush.
        scheduled_ = false;
        position = position_;
        max = max_;
    }
    // --json: the same coalesced steps, as progress events, as far as the
    // bar goes (an upload counts its request framing too).
    if (MachineEvents* events = automation_ ? automation_->events() : nullptr)
        events->progress(max > 0 ? std::min<long long>(position, max) : position, max);
    // Clamped into the bar's range before narrowing to int; without a bar only the event is sent.
    if (bar_) bar_->setValue(static_cast<int>(std::clamp<long long>(position, 0, bar_->maximum())));
}

QtDialogs::QtDialogs(QWidget* parent, Automation& automation)
    : parent_(parent), automation_(automation) {}

Answer QtDialogs::messageBox(const std::string& text, const std::string& caption, Buttons buttons,
                             Icon icon) {
    return show(text, caption, buttons, icon, nullptr);
}

Answer QtDialogs::askSafely(const std::string& text, const std::string& caption, Buttons buttons,
                            Icon icon, Answer safe) {
    return show(text, caption, buttons, icon, &safe);
}

Answer QtDialogs::show(const std::string& text, const std::string& caption, Buttons buttons,
                       Icon icon, const Answer* safe) {
    // Copied into an optional so the lambda holds its own value rather than the pointer.
    const std::optional<Answer> safeAnswer = safe ? std::optional<Answer>(*safe) : std::nullopt;
    auto show = [this, text, caption, buttons, icon, safeAnswer]() -> Answer {
        if (automation_.headless()) {
            // Headless: no window opens; the set's first button is the answer, and the box is
            // reported to Automation.
            const Answer answer = FirstButton(buttons);
            automation_.box(caption, text, buttons, answer);
            return answer;
        }
        const QString title = Q(BoxTitle(caption));
        QMessageBox box(ToQt(BoxIcon(caption, buttons, icon)), title, Q(text), ToQt(buttons),
                        parent_);
        // Plain buttons, as the desktop's own boxes have.
        for (QAbstractButton* b : box.buttons()) b->setIcon(QIcon());
        if (safeAnswer) {
            // The given answer becomes both default and escape button, so Enter and Escape both
            // pick it; it is ignored when its button is not in the set.
            if (QAbstractButton* b = box.button(ToQtButton(*safeAnswer))) {
                box.setDefaultButton(qobject_cast<QPushButton*>(b));
                box.setEscapeButton(b);
            }
        }
        MakeRoomForCaption(box, title);
        // exec returns the standard button clicked, which FromQt maps back to an Answer.
        return FromQt(box.exec(), buttons);
    };
    QObject* gui = QCoreApplication::instance();
    // With no application object, or already on the GUI thread, the box is shown directly.
    if (!gui || OnThreadOf(gui)) return show();
    // A worker that is asked to stop while its box is open gives up on it.
    auto answer = std::make_shared<Answer>(FirstButton(buttons));
    RunOnGuiThreadAndWait([show, answer] { *answer = show(); });
    return *answer;
}

}  // namespace fw
