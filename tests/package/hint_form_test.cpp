// The message window as the user meets it: its looks, its timers driven by
// hand, modal showing from the GUI thread and from a worker, one window at a
// time, and the headless line.
#include "package/message_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QScreen>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <thread>

#include "package/package_format.h"
#include "platform/recording_seams.h"

namespace fw {
namespace {

const std::string kRtf =
    "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}{\\colortbl ;\\red255\\green0\\blue0;}"
    "\\pard\\qc\\cf1\\b\\fs32 Red\\cf0\\b0  text\\par Second\\par}";

MessageEntryFields Fields(uint16_t live, bool steady) {
    MessageEntryFields f;
    f.name = "note";
    f.caption = "Router notice";
    f.liveTime = live;
    f.backgroundColor = 0x0000FFFF;  // yellow
    f.steady = steady;
    f.text.assign(kRtf.begin(), kRtf.end());
    return f;
}

std::vector<uint8_t> Data(const MessageEntryFields& f) {
    std::vector<uint8_t> out;
    EXPECT_EQ(BuildMessageEntry(f, out), "");
    return out;
}

MessageEntry Entry(uint16_t live, bool steady) {
    return *ParseMessageEntry(Data(Fields(live, steady)));
}

struct ManualTicker : Ticker {
    void start(int ms, std::function<void()> fn) override {
        interval = ms;
        onTick = std::move(fn);
        on = true;
    }
    void stop() override { on = false; }
    bool active() const override { return on; }
    void tick() {
        if (on) onTick();
    }
    int interval = 0;
    bool on = false;
    std::function<void()> onTick;
};

// Hands out manual tickers and keeps them for the test: [0] live, [1] blink.
struct ManualClock {
    std::vector<ManualTicker*> made;
    TickerFactory factory() {
        return [this] {
            auto t = std::make_unique<ManualTicker>();
            made.push_back(t.get());
            return t;
        };
    }
};

// Ticks as fast as the event loop runs: a modal window lives through its
// ticks in microseconds rather than tenths of seconds. Notes, for each
// window made, whether it was made on the GUI thread and with no other
// message window open.
struct FastClock {
    std::atomic<int> windows{0};
    std::atomic<int> offGuiThread{0};
    std::atomic<int> whileAnotherOpen{0};
    TickerFactory factory() {
        return [this] {
            struct Fast : Ticker {
                void start(int, std::function<void()> fn) override {
                    QObject::connect(&timer, &QTimer::timeout, std::move(fn));
                    timer.start(1);
                }
                void stop() override { timer.stop(); }
                bool active() const override { return timer.isActive(); }
                QTimer timer;
            };
            if (QThread::currentThread() != qApp->thread()) ++offGuiThread;
            if (MessageWindow::current()) ++whileAnotherOpen;
            ++windows;  // two tickers per window
            return std::make_unique<Fast>();
        };
    }
    int windowsMade() const { return windows / 2; }
};

QColor ColorAt(QTextEdit* edit, const QString& word) {
    QTextCursor c = edit->document()->find(word);
    return c.isNull() ? QColor() : c.charFormat().foreground().color();
}

TEST(HintForm, LooksLikeTheMessage) {
    ManualClock clock;
    MessageWindow w(Entry(5, false), clock.factory());
    EXPECT_EQ(w.windowTitle(), "Router notice");
    EXPECT_EQ(w.size(), QSize(500, 300));
    EXPECT_NE(w.minimumSize(), w.maximumSize());  // sizeable
    QTextEdit* edit = w.RichEdit();
    w.show();
    EXPECT_EQ(edit->geometry(), w.rect());  // fills the window
    const QPoint centre = w.screen()->availableGeometry().center();
    // Centred as a frame: the window system's border may shift the inside a little.
    EXPECT_LE((w.geometry().center() - centre).manhattanLength(), 8);
    EXPECT_TRUE(edit->isReadOnly());
    EXPECT_EQ(edit->lineWrapMode(), QTextEdit::WidgetWidth);
    EXPECT_EQ(edit->palette().color(QPalette::Base), QColor(255, 255, 0));
    EXPECT_EQ(edit->toPlainText(), "Red text\nSecond");
    EXPECT_EQ(ColorAt(edit, "Red"), QColor(255, 0, 0));
    EXPECT_TRUE(edit->document()->find("Red").charFormat().font().bold());
    EXPECT_FALSE(edit->document()->find("text").charFormat().font().bold());
    EXPECT_EQ(edit->document()->firstBlock().blockFormat().alignment() & Qt::AlignHCenter,
              Qt::AlignHCenter);

    ASSERT_EQ(clock.made.size(), 2u);
    EXPECT_EQ(clock.made[0]->interval, 100);
    EXPECT_EQ(clock.made[1]->interval, 500);
    EXPECT_TRUE(w.liveTimerActive());
    EXPECT_TRUE(w.blinkTimerActive());

    // A steady message never starts its blink timer; a plain text stays plain.
    MessageEntry plain = Entry(5, true);
    const std::string text = "a < b & c";
    plain.text.assign(text.begin(), text.end());
    MessageWindow p(plain, clock.factory());
    EXPECT_FALSE(p.blinkTimerActive());
    EXPECT_EQ(p.RichEdit()->toPlainText(), "a < b & c");
}

TEST(HintForm, LiveTimeAndBlinkTickByTick) {
    struct Case {
        uint16_t storedLive;
        int closesOnTick;  // 0: stays open
    } cases[] = {{0, 0}, {5, 6}, {200, 81}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.storedLive);
        ManualClock clock;
        MessageWindow w(*ParseMessageEntry(Data(Fields(c.storedLive, false))), clock.factory());
        w.show();
        ManualTicker& live = *clock.made[0];
        ManualTicker& blink = *clock.made[1];
        int closedOn = 0;
        for (int tick = 1; tick <= 300 && !closedOn; ++tick) {
            live.tick();
            if (!w.isVisible()) closedOn = tick;
        }
        EXPECT_EQ(closedOn, c.closesOnTick);
        EXPECT_FALSE(live.active());
        EXPECT_FALSE(blink.active());
        if (c.closesOnTick == 0) {
            // Stays open, and steady: a stopped blink timer changes nothing.
            blink.tick();
            EXPECT_TRUE(w.isVisible());
            EXPECT_EQ(w.RichEdit()->toPlainText(), "Red text\nSecond");
        } else {
            EXPECT_EQ(w.result(), QDialog::Accepted);
        }
    }

    ManualClock clock;
    MessageWindow w(Entry(80, false), clock.factory());
    ManualTicker& blink = *clock.made[1];
    blink.tick();
    EXPECT_EQ(w.RichEdit()->toPlainText(), "");
    blink.tick();
    EXPECT_EQ(w.RichEdit()->toPlainText(), "Red text\nSecond");
    EXPECT_EQ(ColorAt(w.RichEdit(), "Red"), QColor(255, 0, 0));  // reloaded as at creation
}

// Both skip bytes clear: shown in the upgrades, never at start-up.
TEST(HintForm, ShowMessageAppliesTheRuleAndShowsModally) {
    FastClock clock;
    RecordingLog log;
    Automation quiet(false, nullptr, nullptr);
    const MessageWindowOptions o{&quiet, clock.factory()};
    auto data = Data(Fields(5, false));
    const uint16_t attr = ATTR_MESSAGE | ATTR_DEFAULT;

    QElapsedTimer t;
    t.start();
    EXPECT_EQ(ShowMessage(data, attr, kFtpMode, "", "/t/note", &log, o), MessageOutcome::Shown);
    EXPECT_EQ(ShowMessage(data, attr, kTftpMode, "", "/t/note", &log, o), MessageOutcome::Shown);
    EXPECT_EQ(ShowMessage(data, attr, kMenuMode, "", "", nullptr, o), MessageOutcome::NotShown);
    EXPECT_LT(t.elapsed(), 3000);
    EXPECT_EQ(clock.windowsMade(), 2);
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(MessageWindow::current(), nullptr);

    // Lines of the rule reach the log; nothing is made for a message not shown.
    MessageEntryFields f = Fields(5, false);
    f.skipInTftp = true;
    EXPECT_EQ(ShowMessage(Data(f), attr, kTftpMode, "", "/t/note", &log, o),
              MessageOutcome::NotShown);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"Unknow Message File in TFTP Mode >>/t/note",
                                                   "Message Attribute > 1025"}));
    EXPECT_EQ(clock.windowsMade(), 2);

    // Not an entry at all.
    data.resize(kMessageHeaderSize - 1);
    EXPECT_EQ(ShowMessage(data, attr, kFtpMode, "", "/t/note", &log, o),
              MessageOutcome::Unreadable);
    EXPECT_EQ(clock.windowsMade(), 2);
}

std::string Captured(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string s;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    return s;
}

TEST(HintForm, HeadlessPrintsTheMessageAndWaitsOnlyItsLiveTime) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    Automation headless(true, out, nullptr);
    FastClock clock;
    const MessageWindowOptions o{&headless, clock.factory()};
    const uint16_t attr = ATTR_MESSAGE | ATTR_DEFAULT;

    MessageEntryFields f = Fields(0, false);
    f.skipInFtp = f.skipInTftp = true;
    EXPECT_EQ(ShowMessage(Data(f), attr, kMenuMode, "", "", nullptr, o), MessageOutcome::Shown);
    EXPECT_EQ(clock.windowsMade(), 1);  // made, never waited for: nobody would close it

    f.liveTime = 3;
    f.caption = "Second";
    f.text = {'p', 'l', 'a', 'i', 'n', '\r', '\n', 't', 'w', 'o', '\r', '\n', 0};
    EXPECT_EQ(ShowMessage(Data(f), attr, kMenuMode, "", "", nullptr, o), MessageOutcome::Shown);
    EXPECT_EQ(Captured(out),
              "message: Router notice: Red text\\nSecond\n"
              "message: Second: plain\\ntwo\n");
    std::fclose(out);
}

void PumpUntil(const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The HTTP upgrade shows messages from its worker thread: the window must
// be made on the GUI thread, and two callers must not open two windows.
TEST(HintForm, WorkersShowOneWindowAtATimeOnTheGuiThread) {
    FastClock clock;
    RecordingLog log;
    Automation quiet(false, nullptr, nullptr);
    const MessageWindowOptions o{&quiet, clock.factory()};
    const auto data = Data(Fields(3, false));
    const uint16_t attr = ATTR_MESSAGE | ATTR_DEFAULT;

    std::atomic<int> finished{0};
    std::vector<MessageOutcome> outcomes(3, MessageOutcome::Unreadable);
    std::vector<std::thread> workers;
    workers.reserve(3);
    for (int i = 0; i < 3; ++i)
        workers.emplace_back([&, i] {
            outcomes[i] = ShowMessage(data, attr, kFtpMode, "", "/t/note", &log, o);
            ++finished;
        });
    // Meanwhile the GUI thread shows one of its own.
    EXPECT_EQ(ShowMessage(data, attr, kTftpMode, "", "/t/note", &log, o), MessageOutcome::Shown);
    PumpUntil([&] { return finished == 3; });
    for (auto& w : workers) w.join();
    for (MessageOutcome m : outcomes) EXPECT_EQ(m, MessageOutcome::Shown);
    EXPECT_EQ(clock.windowsMade(), 4);
    EXPECT_EQ(clock.offGuiThread, 0);
    EXPECT_EQ(clock.whileAnotherOpen, 0);
}

TEST(HintForm, ClosingAllEndsTheOpenWindowAndItsWaiters) {
    FastClock clock;
    Automation quiet(false, nullptr, nullptr);
    const MessageWindowOptions o{&quiet, clock.factory()};
    const auto data = Data(Fields(0, true));  // stays open until closed
    const uint16_t attr = ATTR_MESSAGE | ATTR_DEFAULT;

    // While the first window is open, a second caller (a timer's handler)
    // waits for it; then the program ends and closes all message windows.
    MessageOutcome waiter = MessageOutcome::Unreadable;
    QTimer::singleShot(20, [&] {
        ASSERT_NE(MessageWindow::current(), nullptr);
        QTimer::singleShot(50, [] { CloseMessageWindows(); });
        waiter = ShowMessage(data, attr, kFtpMode, "", "/t/n", nullptr, o);
    });
    EXPECT_EQ(ShowMessage(data, attr, kFtpMode, "", "/t/n", nullptr, o), MessageOutcome::Shown);
    PumpUntil([&] { return waiter != MessageOutcome::Unreadable; });
    EXPECT_EQ(waiter, MessageOutcome::NotShown);
    EXPECT_EQ(clock.windowsMade(), 1);
    EXPECT_EQ(MessageWindow::current(), nullptr);
}

// The run's way: OpenMessageWindow returns at once with the window up (the
// rest of the program waits for it as for a box), and says once it has
// closed by itself; one closed by CloseMessageWindows says nothing, and the
// next one may open at once. Headless, a live time of 0 closes at once, from
// the event loop.
TEST(HintForm, OpenMessageWindowReturnsAtOnceAndSaysWhenClosed) {
    FastClock clock;
    Automation quiet(false, nullptr, nullptr);
    const MessageWindowOptions o{&quiet, clock.factory()};
    int closed = 0;
    OpenMessageWindow(
        Entry(3, false), [&] { ++closed; }, o);
    MessageWindow* w = MessageWindow::current();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(closed, 0);
    PumpUntil([&] { return closed > 0; });
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(MessageWindow::current(), nullptr);

    OpenMessageWindow(
        Entry(0, true), [&] { ++closed; }, o);  // stays open until closed
    ASSERT_NE(MessageWindow::current(), nullptr);
    CloseMessageWindows();
    EXPECT_EQ(MessageWindow::current(), nullptr);
    OpenMessageWindow(
        Entry(3, true), [&] { closed += 10; }, o);
    PumpUntil([&] { return closed > 1; });
    EXPECT_EQ(closed, 11);
    EXPECT_EQ(clock.windowsMade(), 3);

    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    Automation headless(true, out, nullptr);
    OpenMessageWindow(Entry(0, false), [&] { ++closed; }, {&headless, clock.factory()});
    EXPECT_EQ(closed, 11);  // not from inside the call
    EXPECT_EQ(MessageWindow::current(), nullptr);
    PumpUntil([&] { return closed > 11; });
    EXPECT_EQ(closed, 12);
    EXPECT_EQ(Captured(out), "message: Router notice: Red text\\nSecond\n");
    std::fclose(out);
}

}  // namespace
}  // namespace fw
