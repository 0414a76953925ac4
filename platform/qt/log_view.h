// The System Log's view: a read-only list of lines that holds many thousands
// of them compactly (one UTF-8 block and an offset per line) and draws only
// the lines in sight, so adding a batch costs the batch, not the whole log.
// A document-based text box re-lays out and repaints far more per batch
// than a transfer leaves time for.
//
// Lines are picked with the mouse (Shift extends), Ctrl+A picks all, Ctrl+C
// copies the picked lines. The view follows new lines while it is scrolled
// to the end.
#pragma once

#include <QAbstractScrollArea>
#include <QString>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

class LogView : public QAbstractScrollArea {
    Q_OBJECT
  public:
    explicit LogView(QWidget* parent = nullptr);

    // Appends whole lines (UTF-8) in order.
    void appendLines(const std::vector<std::string>& lines);
    // Appends text; each '\n' starts a new line.
    void appendPlainText(const QString& text);
    void clear();

    int lineCount() const { return static_cast<int>(ends_.size()); }
    QString line(int index) const;
    // Every line, joined with '\n'.
    QString toPlainText() const;
    // The lines picked for copying, joined with '\n'.
    QString selectedText() const;
    // Index of the first line in sight.
    int firstVisibleLine() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void appendOne(std::string_view utf8);
    void updateScrollBars(bool follow);
    bool atEnd() const;
    int lineHeight() const;
    int lineAt(int y) const;
    void copySelection() const;

    std::string text_;          // every line's bytes, back to back
    std::vector<size_t> ends_;  // where each line ends in text_
    int widest_ = 0;            // pixels, for the horizontal scroll range
    int anchor_ = -1;           // the picked range: anchor_..cursor_, -1 for none
    int cursor_ = -1;
};

}  // namespace fw
