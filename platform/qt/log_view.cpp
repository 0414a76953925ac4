/*
 * Keeps every line's UTF-8 bytes in text_ and each line's end offset in ends_, so line(i) slices
 * the bytes between ends_[i-1] and ends_[i] and decodes them only when asked. The vertical scroll
 * bar counts lines, not pixels: its value is the first visible line, and paintEvent draws only the
 * rows that fit from there. Each append checks whether the view was at the end beforehand;
 * updateScrollBars then re-ranges both bars and jumps to the new end if it was. A selection is a
 * range of whole lines between anchor_ and cursor_.
 */
#include "platform/qt/log_view.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

namespace fw {

namespace {
constexpr int kMargin = 4;  // pixels left of the text, as a text box keeps
}

LogView::LogView(QWidget* parent) : QAbstractScrollArea(parent) {
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    viewport()->setCursor(Qt::IBeamCursor);
    // Ranges for the empty log, without jumping.
    updateScrollBars(false);
}

int LogView::lineHeight() const {
    // At least 1, so dividing by the line height in updateScrollBars, paintEvent and lineAt never
    // divides by zero.
    return std::max(1, fontMetrics().lineSpacing());
}

QString LogView::line(int index) const {
    if (index < 0 || index >= lineCount()) return {};
    const size_t begin = index == 0 ? 0 : ends_[static_cast<size_t>(index) - 1];
    const size_t end = ends_[static_cast<size_t>(index)];
    return QString::fromUtf8(text_.data() + begin, static_cast<qsizetype>(end - begin));
}

QString LogView::toPlainText() const {
    QString all;
    for (int i = 0; i < lineCount(); ++i) {
        if (i) all += '\n';
        all += line(i);
    }
    return all;
}

QString LogView::selectedText() const {
    // Anchor and cursor may lie in either order; the range runs from the smaller to the larger.
    if (anchor_ < 0) return {};
    const int first = std::min(anchor_, cursor_), last = std::max(anchor_, cursor_);
    QString picked;
    for (int i = first; i <= last && i < lineCount(); ++i) {
        if (i > first) picked += '\n';
        picked += line(i);
    }
    return picked;
}

int LogView::firstVisibleLine() const {
    return verticalScrollBar()->value();
}

bool LogView::atEnd() const {
    const QScrollBar* bar = verticalScrollBar();
    // Also true for a log shorter than a page, whose range is 0..0.
    return bar->value() >= bar->maximum();
}

void LogView::appendOne(std::string_view utf8) {
    text_.append(utf8);
    ends_.push_back(text_.size());
    // Long lines are rare and short ones cannot widen the view.
    const int guess = static_cast<int>(utf8.size()) * fontMetrics().maxWidth();
    if (guess > widest_)
        widest_ = std::max(widest_, fontMetrics().horizontalAdvance(QString::fromUtf8(
                                        utf8.data(), static_cast<qsizetype>(utf8.size()))));
}

void LogView::appendLines(const std::vector<std::string>& lines) {
    if (lines.empty()) return;
    // Read before the lines are added, so the view keeps following only if it was already at the
    // end.
    const bool follow = atEnd();
    for (const std::string& l : lines) appendOne(l);
    updateScrollBars(follow);
    viewport()->update();
}

void LogView::appendPlainText(const QString& text) {
    const bool follow = atEnd();
    const QByteArray utf8 = text.toUtf8();
    const std::string_view all(utf8.constData(), static_cast<size_t>(utf8.size()));
    size_t from = 0;
    for (;;) {
        // Text without '\n' adds one line, "a\nb" adds two, and a trailing '\n' or an empty text
        // adds an empty line.
        const size_t nl = all.find('\n', from);
        appendOne(
            all.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from));
        if (nl == std::string_view::npos) break;
        from = nl + 1;
    }
    updateScrollBars(follow);
    viewport()->update();
}

void LogView::clear() {
    text_.clear();
    // Releases the memory of a large log, not only its contents.
    text_.shrink_to_fit();
    ends_.clear();
    ends_.shrink_to_fit();
    widest_ = 0;
    anchor_ = cursor_ = -1;
    updateScrollBars(false);
    viewport()->update();
}

void LogView::updateScrollBars(bool follow) {
    const int height = lineHeight();
    // Whole lines that fit, at least 1; the range maximum lineCount - page lets the last page end
    // on the last line: 100 lines at 20 a page give 0..80.
    const int page = std::max(1, viewport()->height() / height);
    QScrollBar* v = verticalScrollBar();
    v->setRange(0, std::max(0, lineCount() - page));
    v->setPageStep(page);
    v->setSingleStep(1);
    QScrollBar* h = horizontalScrollBar();
    // The widest line plus a margin on each side, less what the viewport already shows.
    h->setRange(0, std::max(0, widest_ + 2 * kMargin - viewport()->width()));
    h->setPageStep(viewport()->width());
    h->setSingleStep(fontMetrics().averageCharWidth());
    // Done after the ranges are set, so the maximum reflects the new lines.
    if (follow) v->setValue(v->maximum());
}

void LogView::paintEvent(QPaintEvent*) {
    QPainter p(viewport());
    const int height = lineHeight();
    const int first = firstVisibleLine();
    // One extra row for a partly visible row at the bottom.
    const int rows = viewport()->height() / height + 1;
    const int left = kMargin - horizontalScrollBar()->value();
    const int lo = anchor_ < 0 ? -1 : std::min(anchor_, cursor_);
    // With nothing picked, lo -1 and hi -2 leave no index inside the range.
    const int hi = anchor_ < 0 ? -2 : std::max(anchor_, cursor_);
    const QPalette& pal = palette();
    for (int r = 0; r < rows && first + r < lineCount(); ++r) {
        const int i = first + r;
        const QRect row(0, r * height, viewport()->width(), height);
        const bool picked = i >= lo && i <= hi;
        if (picked) p.fillRect(row, pal.brush(QPalette::Highlight));
        p.setPen(pal.color(picked ? QPalette::HighlightedText : QPalette::Text));
        // The rectangle starts left of the viewport by the horizontal scroll and is as wide as the
        // widest line, so scrolled text is not clipped.
        p.drawText(QRect(left, row.top(), std::max(widest_, row.width()) + kMargin, height),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line(i));
    }
}

void LogView::resizeEvent(QResizeEvent* event) {
    // Taken before the base class handles the new size.
    const bool follow = atEnd();
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars(follow);
}

void LogView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // A new font invalidates every measured width; every line is measured again.
        widest_ = 0;
        for (int i = 0; i < lineCount(); ++i)
            widest_ = std::max(widest_, fontMetrics().horizontalAdvance(line(i)));
        updateScrollBars(atEnd());
    }
}

int LogView::lineAt(int y) const {
    // A y above the viewport counts as row 0; the result is clamped to existing lines, and is 0
    // for an empty log.
    const int i = firstVisibleLine() + std::max(0, y) / lineHeight();
    return std::clamp(i, 0, std::max(0, lineCount() - 1));
}

void LogView::mousePressEvent(QMouseEvent* event) {
    if (lineCount() == 0 || event->button() != Qt::LeftButton) return;
    const int i = lineAt(event->position().toPoint().y());
    // Shift extends from the existing anchor; without Shift, or with no anchor yet, a new range
    // starts here.
    if (!(event->modifiers() & Qt::ShiftModifier) || anchor_ < 0) anchor_ = i;
    cursor_ = i;
    viewport()->update();
}

void LogView::mouseMoveEvent(QMouseEvent* event) {
    // Acts only while the left button drags a range begun by a press.
    if (anchor_ < 0 || !(event->buttons() & Qt::LeftButton)) return;
    const int y = event->position().toPoint().y();
    QScrollBar* v = verticalScrollBar();
    // Dragging above or below the viewport scrolls one line per move event.
    if (y < 0) v->setValue(v->value() - 1);
    if (y > viewport()->height()) v->setValue(v->value() + 1);
    // Clamped to the last pixel row, so a drag below picks the last visible line.
    cursor_ = lineAt(std::min(y, viewport()->height() - 1));
    viewport()->update();
}

void LogView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        copySelection();
    } else if (event->matches(QKeySequence::SelectAll) && lineCount() > 0) {
        anchor_ = 0;
        cursor_ = lineCount() - 1;
        viewport()->update();
    } else if (event->matches(QKeySequence::MoveToStartOfDocument)) {
        verticalScrollBar()->setValue(0);
    } else if (event->matches(QKeySequence::MoveToEndOfDocument)) {
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    } else {
        QAbstractScrollArea::keyPressEvent(event);  // arrows and page keys scroll
    }
}

void LogView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* copy = menu.addAction(tr("&Copy"), this, [this] { copySelection(); });
    // Copy is disabled while nothing is picked.
    copy->setEnabled(anchor_ >= 0);
    menu.addAction(tr("Select &All"), this, [this] {
        if (lineCount() == 0) return;
        anchor_ = 0;
        cursor_ = lineCount() - 1;
        viewport()->update();
    });
    menu.exec(event->globalPos());
}

void LogView::copySelection() const {
    // With nothing picked, the clipboard is left as it was.
    if (anchor_ >= 0) QApplication::clipboard()->setText(selectedText());
}

}  // namespace fw
