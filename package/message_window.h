// The message window, MessageWindow: shows one packaged message modally, with the
// message's caption, background colour and rich text, blinking unless the
// message is steady, and closing itself after its live time.
//
// The start-up message calls ShowMessage, which returns once the window has
// closed; the run shows the messages of an upgrade with OpenMessageWindow,
// which returns at once and says when the window has closed.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "package/message_entry.h"
#include "package/message_life.h"
#include "platform/automation.h"
#include "platform/rtf.h"

class QTextEdit;

namespace fw {

// A periodic tick: a QTimer in the program, driven by hand in tests.
class Ticker {
  public:
    virtual ~Ticker() = default;
    virtual void start(int intervalMs, std::function<void()> onTick) = 0;
    virtual void stop() = 0;
    virtual bool active() const = 0;
};
using TickerFactory = std::function<std::unique_ptr<Ticker>()>;

// Tickers backed by QTimer.
TickerFactory QtTickers();

class MessageWindow : public QDialog {
    Q_OBJECT
  public:
    // Copies what it needs from `entry`; the live timer and (unless the
    // message is steady) the blink timer start at once. `tickers` makes the
    // two timers: QTimers when empty.
    explicit MessageWindow(const MessageEntry& entry, TickerFactory tickers = {},
                           QWidget* parent = nullptr);
    ~MessageWindow() override;

    const MessageEntry& entry() const { return entry_; }
    const RichText& text() const { return text_; }
    QString caption() const { return windowTitle(); }
    QTextEdit* RichEdit() const { return richEdit_; }
    const MessageLife& life() const { return life_; }
    bool liveTimerActive() const { return liveTimer_->active(); }
    bool blinkTimerActive() const { return blinkTimer_->active(); }

    // The message text for the automation line: plain, without trailing
    // line breaks.
    std::string headlessText() const;

    // The message window shown at the moment (GUI thread), or null.
    static MessageWindow* current();

    void done(int result) override;

  private:
    void LiveTimerTimer();
    void BlinkTimerTimer();
    void apply(MessageLife::Action action);
    void syncTimers();
    void loadText();

    MessageEntry entry_;
    RichText text_;
    MessageLife life_;
    QTextEdit* richEdit_;
    std::unique_ptr<Ticker> liveTimer_;
    std::unique_ptr<Ticker> blinkTimer_;
};

// Where headless lines go and how windows get their timers; the defaults are
// the program's (Automation::FromEnvironment(), QTimers).
struct MessageWindowOptions {
    Automation* automation = nullptr;
    TickerFactory tickers;
};

// Applies the message rule to `window`'s entry; logs its lines to `log` when
// given; when the message is to be shown, shows the window modally and
// returns after it has closed. Headless, it writes the "message:" line and
// waits only for the live time (not at all for 0). GUI thread only. True
// when the message was shown.
bool ShowMessageEntry(MessageWindow& window, LogPane* log, uint16_t attribute, int mode,
                      const std::string& romId, const std::string& path,
                      const MessageWindowOptions& options = {});

// The call the rest of the program makes: reads the entry in `data`, applies
// the rule (logging to `log` when given) and shows the window, returning when
// it has closed. Safe from any thread: from a worker the window is made and
// shown on the GUI thread while the worker waits. Only one message window is
// open at a time; a later caller waits until the open one has closed.
MessageOutcome ShowMessage(const std::vector<uint8_t>& data, uint16_t attribute, int mode,
                           const std::string& romId, const std::string& path, LogPane* log,
                           const MessageWindowOptions& options = {});

// Shows `entry` (a message the rule has let through) without waiting: an
// application-modal window, or without widgets the "message:" line and its
// live time on a timer; headless, a live time of 0 closes at once. `closed`
// is called from the event loop once it has closed by itself or by the user,
// never when CloseMessageWindows closed it. GUI thread; one at a time (one
// still open is closed first, without its `closed`).
void OpenMessageWindow(const MessageEntry& entry, std::function<void()> closed,
                       const MessageWindowOptions& options = {});

// The program is ending (or the run is cancelled): closes the open message
// window and makes callers that wait for it give up (their ShowMessage
// returns NotShown). GUI thread.
void CloseMessageWindows();

}  // namespace fw
