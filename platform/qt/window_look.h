// What every window of the program shares: the application icon, a status
// bar that elides what it cannot show, and work that waits for the first
// frame on screen.
#pragma once

#include <QIcon>
#include <QStatusBar>
#include <functional>

class QWidget;

namespace fw {

// The program's icon, in every size it is drawn in.
QIcon ApplicationIcon();
// Makes it the icon of every window and box of the application.
void UseApplicationIcon();

// A status bar whose message is elided when the bar is too narrow for it;
// the whole text is then its tooltip. It asks for room for `roomFor`.
class ElidingStatusBar : public QStatusBar {
  public:
    explicit ElidingStatusBar(QWidget* parent = nullptr);
    void setRoomFor(const QStringList& texts) { roomFor_ = texts; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The text as drawn now.
    QString shownText() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void updateToolTip();
    QRect messageRect() const;

    QStringList roomFor_;
};

// Runs `work` once `window` has been painted (so the user sees the window
// before blocking work starts), or after `fallbackMs` when no paint comes.
void AfterFirstPaint(QWidget* window, std::function<void()> work, int fallbackMs = 500);

}  // namespace fw
