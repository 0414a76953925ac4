#include "platform/qt/qt_seams.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QProgressBar>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <memory>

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
            return (set == Buttons::Ok)      ? Answer::Ok
                   : (set == Buttons::Yes)   ? Answer::Yes
                   : (set == Buttons::YesNo) ? Answer::No
                                             : Answer::Cancel;
    }
}

}  // namespace

namespace {
// How long log lines and progress steps may wait to reach their widgets.
constexpr int kLogBatchMs = 50;
}  // namespace

void RunOnGuiThread(QObject* context, std::function<void()> fn) {
    if (!context) return;
    if (OnThreadOf(context))
        fn();
    else
        QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
}

QtLogPane::QtLogPane(LogView* memo, Automation& automation)
    : memo_(memo), automation_(automation), timer_(new QTimer(memo)) {
    timer_->setSingleShot(true);
    timer_->setInterval(kLogBatchMs);
    QObject::connect(timer_, &QTimer::timeout, [this] { flush(); });
}

QtLogPane::~QtLogPane() {
    if (memo_) {
        timer_->stop();
        delete timer_;
    }
}

void QtLogPane::append(const std::string& line) {
    automation_.log(line);
    std::lock_guard lock(mutex_);
    pending_.push_back(line);
    if (scheduled_) return;
    scheduled_ = true;
    RunOnGuiThread(memo_, [timer = QPointer<QTimer>(timer_)] {
        if (timer) timer->start();
    });
}

void QtLogPane::flush() {
    std::vector<std::string> lines;
    {
        std::lock_guard lock(mutex_);
        lines.swap(pending_);
        scheduled_ = false;
    }
    if (memo_) memo_->appendLines(lines);
}

QtStatusLine::QtStatusLine(QStatusBar* bar, Automation& automation)
    : bar_(bar), automation_(automation) {}

void QtStatusLine::setText(const std::string& text) {
    automation_.status(text);
    RunOnGuiThread(bar_, [bar = bar_, text] {
        // showMessage repaints at once; a transfer sets the same text per block.
        const QString q = Q(text);
        if (bar && bar->currentMessage() != q) bar->showMessage(q);
    });
}

QtProgressBar::QtProgressBar(QProgressBar* bar) : bar_(bar), timer_(new QTimer(bar)) {
    timer_->setSingleShot(true);
    timer_->setInterval(kLogBatchMs);
    QObject::connect(timer_, &QTimer::timeout, [this] { flush(); });
}

QtProgressBar::~QtProgressBar() {
    if (bar_) {
        timer_->stop();
        delete timer_;
    }
}

void QtProgressBar::setMax(int max) {
    {
        std::lock_guard lock(mutex_);
        max_ = max;
    }
    RunOnGuiThread(bar_, [bar = bar_, max] {
        // A range of 0..0 would animate as "busy"; an empty bar is meant.
        if (bar) bar->setRange(0, std::max(max, 1));
        if (bar && max <= 0) bar->setValue(0);
    });
}

void QtProgressBar::setPosition(int position) {
    {
        std::lock_guard lock(mutex_);
        position_ = position;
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
        if (scheduled_) return;
        scheduled_ = true;
    }
    RunOnGuiThread(bar_, [timer = QPointer<QTimer>(timer_)] {
        if (timer) timer->start();
    });
}

void QtProgressBar::flush() {
    long long position;
    {
        std::lock_guard lock(mutex_);
        scheduled_ = false;
        position = position_;
    }
    if (bar_) bar_->setValue(static_cast<int>(std::clamp<long long>(position, 0, bar_->maximum())));
}

QtDialogs::QtDialogs(QWidget* parent, Automation& automation)
    : parent_(parent), automation_(automation) {}

Answer QtDialogs::messageBox(const std::string& text, const std::string& caption, Buttons buttons,
                             Icon icon) {
    auto show = [this, text, caption, buttons, icon]() -> Answer {
        if (automation_.headless()) {
            automation_.box(caption, text);
            return FirstButton(buttons);
        }
        QMessageBox box(ToQt(icon), Q(caption), Q(text), ToQt(buttons), parent_);
        return FromQt(box.exec(), buttons);
    };
    QObject* gui = QCoreApplication::instance();
    if (!gui || OnThreadOf(gui)) return show();
    // A worker that is asked to stop while its box is open gives up on it.
    auto answer = std::make_shared<Answer>(FirstButton(buttons));
    RunOnGuiThreadAndWait([show, answer] { *answer = show(); });
    return *answer;
}

}  // namespace fw
