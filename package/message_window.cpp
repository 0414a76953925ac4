#include "package/message_window.h"

#include "platform/qt/gui_wait.h"

#include <QApplication>
#include <QEventLoop>
#include <QFontInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

namespace fw {

namespace {

constexpr int kWidth = 500;
constexpr int kHeight = 300;
constexpr int kLeft = 170;
constexpr int kTop = 20;

class QtTicker : public Ticker {
  public:
    void start(int intervalMs, std::function<void()> onTick) override {
        QObject::disconnect(&timer_, nullptr, nullptr, nullptr);
        QObject::connect(&timer_, &QTimer::timeout, std::move(onTick));
        timer_.start(intervalMs);
    }
    void stop() override { timer_.stop(); }
    bool active() const override { return timer_.isActive(); }

  private:
    QTimer timer_;
};

// The window system's colours by index, as the nearest palette role.
QColor SystemColor(uint8_t index) {
    const QPalette p = QApplication::palette();
    switch (index) {
        case 1:   // desktop
        case 4:   // menu
        case 10:  // active border
        case 11:  // inactive border
            return p.color(QPalette::Window);
        case 2:   // active caption
        case 13:  // highlight
            return p.color(QPalette::Highlight);
        case 3:
            return p.color(QPalette::Mid);  // inactive caption
        case 6:                             // window frame
        case 21:
            return p.color(QPalette::Shadow);  // 3D dark shadow
        case 7:                                // menu text
        case 8:                                // window text
        case 19:
            return p.color(QPalette::WindowText);
        case 9:  // caption text
        case 14:
            return p.color(QPalette::HighlightedText);
        case 12:  // application workspace
        case 16:
            return p.color(QPalette::Dark);  // button shadow
        case 0:                              // scroll bar
        case 15:
            return p.color(QPalette::Button);
        case 17:
            return p.color(QPalette::PlaceholderText);  // grey text
        case 18:
            return p.color(QPalette::ButtonText);
        case 20:
            return p.color(QPalette::Light);
        case 22:
            return p.color(QPalette::Midlight);
        case 23:
            return p.color(QPalette::ToolTipText);
        case 24:
            return p.color(QPalette::ToolTipBase);
        default:
            return p.color(QPalette::Base);  // 5: window, and anything unknown
    }
}

QColor Background(uint32_t value) {
    const MessageColor c = DecodeMessageColor(value);
    if (c.system) return SystemColor(c.systemIndex);
    return QColor(c.red, c.green, c.blue);
}

QString Q(const std::string& s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

std::string Decoded(const std::string& bytes) {
    return PlainToRichText(bytes).plain;
}

MessageWindow* g_current = nullptr;  // the window being shown (GUI thread only)
int g_cancelEpoch = 0;               // moved on by CloseMessageWindows

bool OnGuiThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// The wait of a message shown without a window (no widgets in this
// program run): its line is written, and its live time still passes.
QEventLoop* g_headless = nullptr;
// The same for a message the run shows without waiting: its live timer.
QTimer* g_headlessTimer = nullptr;

QObject* OpenMessage() {
    if (g_current) return g_current;
    if (g_headless) return g_headless;
    return g_headlessTimer;
}

// Waits (handling events) until no message window is open. False when the
// program asked every message window to go away meanwhile, or is ending (its
// event loops were told to exit: waiting again would only spin).
bool WaitForOpenWindow() {
    const int epoch = g_cancelEpoch;
    while (QObject* open = OpenMessage()) {
        QEventLoop loop;
        bool closed = false;
        auto wake = [&] {
            closed = true;
            loop.quit();
        };
        if (auto* window = qobject_cast<MessageWindow*>(open))
            QObject::connect(window, &QDialog::finished, &loop, wake);
        QObject::connect(open, &QObject::destroyed, &loop, wake);
        loop.exec();
        if (!closed || epoch != g_cancelEpoch) return false;
    }
    return epoch == g_cancelEpoch;
}

std::string HeadlessText(const MessageEntry& entry) {
    std::string s = RtfToRichText(std::string_view(reinterpret_cast<const char*>(entry.text.data()),
                                                   entry.text.size()))
                        .plain;
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
    return s;
}

// Without widgets: the message's line, then its live time on a timer, which
// CloseMessageWindows cuts short.
bool RunWithoutWindow(const MessageEntry& entry, Automation& automation) {
    if (!WaitForOpenWindow()) return false;
    automation.message(Decoded(entry.caption), HeadlessText(entry));
    if (entry.liveTime == 0) return true;  // nobody is there to close it
    MessageLife life(entry.liveTime, entry.steady != 0);
    if (life.closed()) return true;
    QEventLoop loop;
    QTimer live;
    QObject::connect(&live, &QTimer::timeout, &loop, [&] {
        if (life.liveTick() == MessageLife::Action::Close || !life.liveRunning()) loop.quit();
    });
    live.start(MessageLife::kLiveIntervalMs);
    g_headless = &loop;
    loop.exec();
    g_headless = nullptr;
    return true;
}

bool WithoutWidgets() {
    return !qobject_cast<QApplication*>(QCoreApplication::instance());
}

// Shows a window whose message the rule has let through.
bool RunWindow(MessageWindow& window, Automation& automation) {
    if (!WaitForOpenWindow()) return false;
    if (automation.headless()) {
        automation.message(Decoded(window.entry().caption), window.headlessText());
        if (window.entry().liveTime == 0) return true;  // nobody is there to close it
    }
    if (window.life().closed()) return true;
    g_current = &window;
    window.exec();
    g_current = nullptr;
    return true;
}

Automation& AutomationOf(const MessageWindowOptions& o) {
    return o.automation ? *o.automation : Automation::FromEnvironment();
}

MessageOutcome ShowOnGuiThread(const MessageEntry& entry, const MessageWindowOptions& options) {
    if (WithoutWidgets())
        return RunWithoutWindow(entry, AutomationOf(options)) ? MessageOutcome::Shown
                                                              : MessageOutcome::NotShown;
    // The next window is made only once the open one has closed.
    if (!WaitForOpenWindow()) return MessageOutcome::NotShown;
    MessageWindow window(entry, options.tickers);
    return RunWindow(window, AutomationOf(options)) ? MessageOutcome::Shown
                                                    : MessageOutcome::NotShown;
}

MessageOutcome ShowFromWorker(const MessageEntry& entry, const MessageWindowOptions& options) {
    auto outcome = std::make_shared<MessageOutcome>(MessageOutcome::NotShown);
    RunOnGuiThreadAndWait(
        [outcome, entry, options] { *outcome = ShowOnGuiThread(entry, options); });
    return *outcome;
}

}  // namespace

TickerFactory QtTickers() {
    return [] { return std::make_unique<QtTicker>(); };
}

MessageWindow::MessageWindow(const MessageEntry& entry, TickerFactory tickers, QWidget* parent)
    : QDialog(parent),
      entry_(entry),
      text_(RtfToRichText(
          std::string_view(reinterpret_cast<const char*>(entry.text.data()), entry.text.size()))),
      life_(entry.liveTime, entry.steady != 0) {
    if (!tickers) tickers = QtTickers();
    setWindowTitle(Q(Decoded(entry_.caption)));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    // The design size is for the original font; a larger font gets a larger window.
    const qreal scale = std::max<qreal>(1.0, QFontInfo(font()).pointSizeF() / 9.0);
    setGeometry(kLeft, kTop, qRound(kWidth * scale), qRound(kHeight * scale));
    if (QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());

    richEdit_ = new QTextEdit(this);
    richEdit_->setObjectName("RichEdit1");
    richEdit_->setReadOnly(true);
    richEdit_->setLineWrapMode(QTextEdit::WidgetWidth);
    richEdit_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    richEdit_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QPalette palette = richEdit_->palette();
    palette.setColor(QPalette::Base, Background(entry_.backgroundColor));
    richEdit_->setPalette(palette);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(richEdit_);
    loadText();

    liveTimer_ = tickers();
    blinkTimer_ = tickers();
    liveTimer_->start(MessageLife::kLiveIntervalMs, [this] { LiveTimerTimer(); });
    if (life_.blinkRunning())
        blinkTimer_->start(MessageLife::kBlinkIntervalMs, [this] { BlinkTimerTimer(); });
}

MessageWindow::~MessageWindow() {
    if (g_current == this) g_current = nullptr;
}

MessageWindow* MessageWindow::current() {
    return g_current;
}

void MessageWindow::done(int result) {
    // Closed means no longer open, even while exec() is still unwinding.
    if (g_current == this) g_current = nullptr;
    QDialog::done(result);
}

std::string MessageWindow::headlessText() const {
    return HeadlessText(entry_);
}

void MessageWindow::loadText() {
    richEdit_->setHtml(Q(text_.html));
}

void MessageWindow::LiveTimerTimer() {
    apply(life_.liveTick());
}

void MessageWindow::BlinkTimerTimer() {
    apply(life_.blinkTick());
}

void MessageWindow::apply(MessageLife::Action action) {
    syncTimers();
    switch (action) {
        case MessageLife::Action::None:
            break;
        case MessageLife::Action::HideText:
            richEdit_->clear();
            break;
        case MessageLife::Action::ShowText:
            loadText();
            break;
        case MessageLife::Action::Close:
            done(QDialog::Accepted);
            break;
    }
}

void MessageWindow::syncTimers() {
    if (!life_.liveRunning()) liveTimer_->stop();
    if (!life_.blinkRunning()) blinkTimer_->stop();
}

bool ShowMessageEntry(MessageWindow& window, LogPane* log, uint16_t attribute, int mode,
                      const std::string& romId, const std::string& path,
                      const MessageWindowOptions& options) {
    const MessageVerdict v = DecideMessage(window.entry(), attribute, mode, romId, path);
    if (log)
        for (const std::string& line : v.log) log->append(line);
    return v.show && RunWindow(window, AutomationOf(options));
}

MessageOutcome ShowMessage(const std::vector<uint8_t>& data, uint16_t attribute, int mode,
                           const std::string& romId, const std::string& path, LogPane* log,
                           const MessageWindowOptions& options) {
    const std::optional<MessageEntry> entry = ParseMessageEntry(data);
    if (!entry) return MessageOutcome::Unreadable;
    // The rule is pure: decide and log on the caller's thread, and cross to
    // the GUI thread only for a window that is really shown.
    const MessageVerdict v = DecideMessage(*entry, attribute, mode, romId, path);
    if (log)
        for (const std::string& line : v.log) log->append(line);
    if (!v.show || !QCoreApplication::instance()) return MessageOutcome::NotShown;
    if (OnGuiThread()) return ShowOnGuiThread(*entry, options);
    return ShowFromWorker(*entry, options);
}

namespace {

// Calls `closed` from the event loop unless the window was closed by
// CloseMessageWindows since `epoch`.
void TellClosed(int epoch, std::function<void()> closed) {
    QTimer::singleShot(0, QCoreApplication::instance(), [epoch, closed = std::move(closed)] {
        if (epoch == g_cancelEpoch && closed) closed();
    });
}

void DropHeadlessTimer() {
    if (!g_headlessTimer) return;
    g_headlessTimer->stop();
    g_headlessTimer->deleteLater();
    g_headlessTimer = nullptr;
}

}  // namespace

void OpenMessageWindow(const MessageEntry& entry, std::function<void()> closed,
                       const MessageWindowOptions& options) {
    // One at a time: whatever is still open goes without a word.
    if (g_current || g_headlessTimer) CloseMessageWindows();
    const int epoch = g_cancelEpoch;
    Automation& automation = AutomationOf(options);
    const bool windowless = WithoutWidgets();
    if (windowless || automation.headless()) {
        automation.message(Decoded(entry.caption), HeadlessText(entry));
        // Nobody is there to close one that stays open.
        if (entry.liveTime == 0) return TellClosed(epoch, std::move(closed));
    }
    if (windowless) {
        auto life = std::make_shared<MessageLife>(entry.liveTime, entry.steady != 0);
        g_headlessTimer = new QTimer(QCoreApplication::instance());
        QTimer* timer = g_headlessTimer;
        QObject::connect(timer, &QTimer::timeout, timer, [timer, life, epoch, closed] {
            if (life->liveTick() != MessageLife::Action::Close && life->liveRunning()) return;
            if (g_headlessTimer == timer) DropHeadlessTimer();
            TellClosed(epoch, closed);
        });
        timer->start(MessageLife::kLiveIntervalMs);
        return;
    }
    auto* window = new MessageWindow(entry, options.tickers);
    QObject::connect(window, &QDialog::finished, window, [window, epoch, closed] {
        window->deleteLater();
        TellClosed(epoch, closed);
    });
    g_current = window;
    // The rest of the program waits for it, as for any box, but nothing is
    // held on the stack meanwhile.
    window->setModal(true);
    window->show();
}

void CloseMessageWindows() {
    ++g_cancelEpoch;
    if (g_current) g_current->reject();
    if (g_headless) g_headless->quit();
    DropHeadlessTimer();
}

}  // namespace fw
