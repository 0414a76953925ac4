// Waiting for the router after an upgrade: how often it is looked at, when
// the wait ends, and the verdict, with scripted looks on Qt's event loop.
#include "engine/return_watch.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <vector>

namespace fw {
namespace {

using namespace std::chrono_literals;

ReturnLook Back(const std::string& description) {
    return {true, true, true, "ZEPH0001", description};
}

struct Watched {
    ReturnVerdict verdict;
    std::vector<int64_t> lookTimes;    // ms from the start
    std::vector<int64_t> answerTimes;  // of looks that answer later
    int waitingSignals = 0;
};

// Runs a watch whose n-th look returns script[n] (the last one repeats),
// answering at once or, with `lookMs`, that long after the look started.
Watched Watch(ReturnWatchSettings settings, std::vector<ReturnLook> script, int lookMs = -1) {
    Watched w;
    QElapsedTimer clock;
    ReturnWatch* self = nullptr;
    ReturnWatch watch(std::move(settings), [&] {
        w.lookTimes.push_back(clock.elapsed());
        const size_t i = std::min(w.lookTimes.size(), script.size()) - 1;
        if (lookMs < 0) {
            self->looked(script[i]);
        } else {
            QTimer::singleShot(lookMs, self, [&, i] {
                w.answerTimes.push_back(clock.elapsed());
                self->looked(script[i]);
            });
        }
    });
    self = &watch;
    QEventLoop loop;
    QObject::connect(&watch, &ReturnWatch::waiting, [&](int, int) { ++w.waitingSignals; });
    QObject::connect(&watch, &ReturnWatch::finished, [&](const ReturnVerdict& v) {
        w.verdict = v;
        loop.quit();
    });
    clock.start();
    watch.start();
    if (!w.verdict.looks) loop.exec();
    return w;
}

TEST(ReturnWatch, VerdictsByWhatCameBack) {
    const ReturnLook silent{};
    const ReturnLook echoOnly{false, true, false, "", ""};
    const ReturnLook noWeb{true, true, false, "ZEPH0001", "2.0"};
    // Where this user may send no echo, the search probe and the web server decide.
    const ReturnLook noEchoSent{true, false, true, "ZEPH0001", "2.0", true};
    const ReturnLook nothingButNoEcho{false, false, false, "", "", true};
    const struct {
        std::vector<ReturnLook> script;
        std::string expect;
        bool web;
        OutcomeKind kind;
        int looks;
        std::string reason;
    } cases[] = {
        {{silent, silent, Back("Firmware 2.0 beta")},
         "2.0",
         true,
         OutcomeKind::Confirmed,
         3,
         "The router answered again after 0 s as ZEPH0001 \"Firmware 2.0 beta\""},
        // A web router still up with its old firmware right after the
        // upload has not rebooted yet; the next look finds the new one.
        {{Back("Firmware 1.0"), Back("Firmware 2.0")},
         "2.0",
         true,
         OutcomeKind::Confirmed,
         2,
         "The router answered again after 0 s as ZEPH0001 \"Firmware 2.0\""},
        {{Back("Firmware 1.0")},
         "",
         true,
         OutcomeKind::Confirmed,
         2,
         "The router answered again after 0 s as ZEPH0001 \"Firmware 1.0\""},
        {{Back("Firmware 1.0")},
         "2.0",
         false,
         OutcomeKind::OtherFirmware,
         1,
         "The router answered again after 0 s as ZEPH0001 \"Firmware 1.0\", not with \"2.0\""},
        {{Back("anything")}, "", false, OutcomeKind::Confirmed, 1, ""},
        {{silent},
         "",
         false,
         OutcomeKind::NotReturned,
         0,
         "The router did not answer again within 0 s"},
        {{echoOnly},
         "",
         false,
         OutcomeKind::NotReturned,
         0,
         "The router did not answer again within 0 s (it answered only the echo)"},
        {{noWeb},
         "",
         true,
         OutcomeKind::NotReturned,
         0,
         "The router did not answer again within 0 s (its web server did not answer)"},
        {{noWeb}, "", false, OutcomeKind::Confirmed, 1, ""},
        {{noEchoSent},
         "2.0",
         true,
         OutcomeKind::Confirmed,
         2,
         "The router answered again after 0 s as ZEPH0001 \"2.0\""},
        {{nothingButNoEcho},
         "",
         false,
         OutcomeKind::NotReturned,
         0,
         "The router did not answer again within 0 s"},
    };
    for (const auto& c : cases) {
        ReturnWatchSettings s;
        s.bound = 300ms;
        s.interval = 40ms;
        s.expect = c.expect;
        s.web = c.web;
        const Watched w = Watch(s, c.script);
        SCOPED_TRACE(c.reason);
        EXPECT_EQ(w.verdict.kind, c.kind);
        if (c.looks) {
            EXPECT_EQ(w.verdict.looks, c.looks);
        }
        if (!c.reason.empty()) {
            EXPECT_EQ(w.verdict.reason, c.reason);
        }
        EXPECT_EQ(w.waitingSignals, w.verdict.looks - 1);
    }
}

TEST(ReturnWatch, LooksOncePerIntervalAndStopsAtTheBound) {
    ReturnWatchSettings s;
    s.bound = 500ms;
    s.interval = 100ms;
    const Watched w = Watch(s, {ReturnLook{}});
    EXPECT_EQ(w.verdict.kind, OutcomeKind::NotReturned);
    // Looks at 0, 100, ..., 500 ms: never faster than the interval, the last
    // one at the bound, and the verdict right after it.
    ASSERT_EQ(w.lookTimes.size(), 6u);
    for (size_t i = 1; i < w.lookTimes.size(); ++i)
        EXPECT_GE(w.lookTimes[i] - w.lookTimes[i - 1], 95) << i;
    EXPECT_GE(w.verdict.afterMs, 500);
    EXPECT_LT(w.verdict.afterMs, 800);
}

TEST(ReturnWatch, ASlowLookIsNeverOverlappedAndEndsPastTheBound) {
    ReturnWatchSettings s;
    s.bound = 500ms;
    s.interval = 100ms;
    const Watched w = Watch(s, {ReturnLook{}}, 150);
    EXPECT_EQ(w.verdict.kind, OutcomeKind::NotReturned);
    ASSERT_EQ(w.lookTimes.size(), w.answerTimes.size());
    ASSERT_GE(w.lookTimes.size(), 3u);
    // Each look starts only once the one before has answered.
    for (size_t i = 1; i < w.lookTimes.size(); ++i)
        EXPECT_GE(w.lookTimes[i], w.answerTimes[i - 1]) << i;
    EXPECT_GE(w.verdict.afterMs, 500);
    EXPECT_EQ(w.verdict.looks, static_cast<int>(w.lookTimes.size()));
}

TEST(ReturnWatch, StoppedWatchGivesNoVerdict) {
    ReturnWatchSettings s;
    s.bound = 200ms;
    s.interval = 50ms;
    int looks = 0, verdicts = 0;
    ReturnWatch watch(s, [&] { ++looks; });
    QObject::connect(&watch, &ReturnWatch::finished, [&](const ReturnVerdict&) { ++verdicts; });
    watch.start();
    watch.stop();
    watch.looked(Back("2.0"));  // the look in hand answers after the stop
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(looks, 1);
    EXPECT_EQ(verdicts, 0);
}

TEST(ReturnWatch, VerdictFillsTheOutcome) {
    RunOutcome outcome;
    outcome.ok = true;
    outcome.kind = OutcomeKind::Success;
    ReturnWatchSettings s;
    s.expect = "2.0";
    ApplyReturnVerdict(JudgeReturn(Back("1.0"), s, 12000, 3), &outcome);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.kind, OutcomeKind::OtherFirmware);
    EXPECT_EQ(outcome.routerInfo.description, "1.0");
    EXPECT_TRUE(outcome.confirmation.asked);
    EXPECT_EQ(outcome.confirmation.kind, "other_firmware");
    EXPECT_EQ(outcome.confirmation.afterMs, 12000);
    EXPECT_EQ(outcome.confirmation.looks, 3);
    EXPECT_EQ(outcome.confirmation.description, "1.0");
    ApplyReturnVerdict(JudgeReturn(ReturnLook{}, s, 300000, 60), &outcome);
    EXPECT_EQ(outcome.kind, OutcomeKind::NotReturned);
    EXPECT_EQ(outcome.reason, "The router did not answer again within 300 s");
    EXPECT_EQ(outcome.routerInfo.description, "1.0");  // the last answer it gave is kept
}

}  // namespace
}  // namespace fw

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
