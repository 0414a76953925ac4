// Qt adapters behind the UI seams. They are safe to call from any thread:
// from a worker, log, status and progress updates are queued to the GUI
// thread, and a message box blocks the worker until the user answers it on
// the GUI thread. In headless mode they also write the automation lines.
#pragma once

#include <QPointer>
#include <QStringList>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/automation.h"
#include "platform/qt/log_view.h"
#include "platform/ui_seams.h"

class QStatusBar;
class QProgressBar;
class QWidget;
class QObject;
class QTimer;

namespace fw {

// Runs `fn` on the thread of `context`: at once when called there, else
// queued. Dropped when `context` is gone by then.
void RunOnGuiThread(QObject* context, std::function<void()> fn);

// Without a widget (a run without a window) the seams write the automation
// lines and events alone.
//
// Lines reach the pane in batches: a transfer logs a line or two per
// datagram, and adding them to the widget one by one would cost more than
// the transfer. The automation lines are handed over at once.
class QtLogPane : public LogPane {
  public:
    QtLogPane(LogView* memo, Automation& automation);
    ~QtLogPane() override;
    void append(const std::string& line) override;
    // Puts the waiting lines into the pane now. GUI thread.
    void flush();

  private:
    QPointer<LogView> memo_;
    const bool ownsTimer_;  // no pane: the lines go to the automation alone
    Automation& automation_;
    QTimer* timer_;
    std::mutex mutex_;
    std::vector<std::string> pending_;
    bool scheduled_ = false;
};

class QtStatusLine : public StatusLine {
  public:
    QtStatusLine(QStatusBar* bar, Automation& automation);
    void setText(const std::string& text) override;

  private:
    QPointer<QStatusBar> bar_;
    Automation& automation_;
};

// The position reaches the widget at most every 50 ms: a transfer moves it
// per block, and each visible step repaints the bar at once.
class QtProgressBar : public ProgressBar {
  public:
    // With `automation`, each step shown is also a progress event (--json).
    explicit QtProgressBar(QProgressBar* bar, Automation* automation = nullptr);
    ~QtProgressBar() override;
    void setMax(int max) override;
    void setPosition(int position) override;
    void advance(int by) override;
    // Shows the latest position now. GUI thread.
    void flush();
    // Empties at once, not at the next coalesced update.
    void showFailure() override;

  private:
    void schedule();

    QPointer<QProgressBar> bar_;
    const bool ownsTimer_;  // no bar: the steps go to the automation alone
    Automation* automation_;
    QTimer* timer_;
    QPointer<QTimer> flushes_;  // where a step's flush is queued
    std::mutex mutex_;
    int max_ = 0;
    long long position_ = 0;
    bool scheduled_ = false;
};

class QtDialogs : public Dialogs {
  public:
    QtDialogs(QWidget* parent, Automation& automation);
    Answer messageBox(const std::string& text, const std::string& caption, Buttons buttons,
                      Icon icon) override;
    Answer askSafely(const std::string& text, const std::string& caption, Buttons buttons,
                     Icon icon, Answer safe) override;

  private:
    Answer show(const std::string& text, const std::string& caption, Buttons buttons, Icon icon,
                const Answer* safe);

    QPointer<QWidget> parent_;
    Automation& automation_;
};

}  // namespace fw
