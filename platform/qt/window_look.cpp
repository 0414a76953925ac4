/*
 * Gives the program's windows a common look: the application icon built from embedded bitmaps, a
 * status bar that elides long messages and shows the full text as a tooltip, and a helper that
 * delays work until a window has first been painted. The status bar keeps its tooltip in step
 * through message changes and resizes. The paint helper is a filter object owned by the window
 * that deletes itself once the work has run.
 */
#include "platform/qt/window_look.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QStyleOption>
#include <QTimer>
#include <memory>

static void LoadIconResource() {
    Q_INIT_RESOURCE(icons);  // the resource lives in a static library
}

namespace fw {

QIcon ApplicationIcon() {
    // The resource must be registered before any ":/icons/..." path can be read, so this runs on
    // every call.
    LoadIconResource();
    QIcon icon;
    // Adds six bitmaps, 16 to 256 pixels, each under ":/icons/<size>/fwupgrade.png".
    for (int size : {16, 32, 48, 64, 128, 256})
        icon.addFile(QString(":/icons/%1/fwupgrade.png").arg(size), QSize(size, size));
    return icon;
}

void UseApplicationIcon() {
    QApplication::setWindowIcon(ApplicationIcon());
}

namespace {
// Room around the message, as QStatusBar leaves it.
constexpr int kMessageMargin = 6;
}  // namespace

ElidingStatusBar::ElidingStatusBar(QWidget* parent) : QStatusBar(parent) {
    // The tooltip depends on whether the message fits, so it is recomputed whenever the message
    // changes.
    connect(this, &QStatusBar::messageChanged, this, [this] { updateToolTip(); });
}

QSize ElidingStatusBar::sizeHint() const {
    QSize s = QStatusBar::sizeHint();
    int widest = 0;
    for (const QString& t : roomFor_) widest = std::max(widest, fontMetrics().horizontalAdvance(t));
    // Wide enough for the longest roomFor_ text plus the margin on both sides and four more
    // pixels; e.g. a 200 px text gives at least 216 px.
    s.setWidth(std::max(s.width(), widest + 2 * kMessageMargin + 4));
    s.setHeight(std::max(s.height(), fontMetrics().height() + 6));
    return s;
}

QSize ElidingStatusBar::minimumSizeHint() const {
    // Returning the hint as the minimum keeps layouts from squeezing the bar narrower than that
    // width.
    return sizeHint();
}

QRect ElidingStatusBar::messageRect() const {
    return rect().adjusted(kMessageMargin, 0, -kMessageMargin, 0);
}

QString ElidingStatusBar::shownText() const {
    return fontMetrics().elidedText(currentMessage(), Qt::ElideRight, messageRect().width());
}

void ElidingStatusBar::updateToolTip() {
    const QString text = currentMessage();
    // The tooltip is empty when the whole message fits and holds the full text only when it is
    // elided.
    setToolTip(shownText() == text ? QString() : text);
}

void ElidingStatusBar::resizeEvent(QResizeEvent* event) {
    QStatusBar::resizeEvent(event);
    // A change in width changes what is elided, so the tooltip is recomputed here as well.
    updateToolTip();
}

void ElidingStatusBar::paintEvent(QPaintEvent* event) {
    // When there is no message, the base class paints as usual. Otherwise its painting is skipped
    // entirely.
    if (currentMessage().isEmpty()) return QStatusBar::paintEvent(event);
    // QStatusBar cuts a long message off mid-letter; draw it elided instead.
    QPainter p(this);
    p.setPen(palette().windowText().color());
    p.drawText(messageRect(), Qt::AlignLeading | Qt::AlignVCenter | Qt::TextSingleLine,
               shownText());
}

namespace {

class FirstPaintWatch : public QObject {
  public:
    FirstPaintWatch(QWidget* window, std::function<void()> work, int fallbackMs)
        : QObject(window), work_(std::move(work)) {
        window->installEventFilter(this);
        QTimer::singleShot(fallbackMs, this, [this] { fire(); });
    }

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // Seen before the paint: the queued call runs after it reached the screen.
        if (event->type() == QEvent::Paint && !queued_) {
            queued_ = true;
            QTimer::singleShot(0, this, [this] { fire(); });
        }
        // Returns false so the paint still reaches the window.
        return false;
    }

  private:
    void fire() {
        if (!work_) return;
        auto work = std::move(work_);
        // Clearing work_ before running it makes the second trigger, whether the fallback timer or
        // the queued call, return at once.
        work_ = nullptr;
        deleteLater();
        work();
    }

    std::function<void()> work_;
    bool queued_ = false;
};

}  // namespace

void AfterFirstPaint(QWidget* window, std::function<void()> work, int fallbackMs) {
    // The pointer is not kept: the window owns the watch, and the watch deletes itself in fire().
    new FirstPaintWatch(window, std::move(work), fallbackMs);
}

}  // namespace fw
