// The wait for the router after an upgrade (--confirm), in whole runs on
// loopback: the upgrade goes to a simulated router, the looks at it after
// are scripted, and the run's phases, outcome, lines and end follow them.
#include <QTimer>

#include "tests/app/run_fixture.h"

namespace fw::test {
namespace {

// Answers each look with the next scripted one (the last repeats), from the
// event loop as the worker's answer would come.
class ScriptedLooks : public RouterLooks {
  public:
    // Looks are answered in order; once the script runs out, its last entry answers every further
    // look.
    std::vector<ReturnLook> script;
    std::vector<ReturnLookTarget> targets;
    bool cancelled = false;

    void start(const ReturnLookTarget& target, Done done) override {
        targets.push_back(target);
        // targets already holds this look, so for the third look of a two-entry script the index
        // is min(3, 2) - 1 = 1, the last entry; the script must hold at least one look.
        const ReturnLook look = script[std::min(targets.size(), script.size()) - 1];
        pending_ = true;
        // The answer comes 5 ms later from the event loop; a cancel in between clears pending_, so
        // the queued answer is dropped and done never runs.
        QTimer::singleShot(5, [this, look, done = std::move(done)] {
            if (!pending_) return;
            pending_ = false;
            done(look);
        });
    }
    // Records the cancel for the test to check and drops any answer still queued.
    void cancel() override {
        cancelled = true;
        pending_ = false;
    }
    bool running() const override { return pending_; }

  private:
    bool pending_ = false;
};

// A look whose first three fields are true, named ZEPH0001, with the given description.
ReturnLook Answers(const std::string& description) {
    return {true, true, true, "ZEPH0001", description};
}

// One whole run per entry: how the simulated router is reached, which looks follow the upgrade,
// and what the run must then report.
struct ConfirmRoad {
    const char* name;
    const char* mode;  // the router: normal (HTTP) | old (FTP) | recovery (TFTP)
    UpgradeMethod method;
    std::vector<ReturnLook> looks;
    std::string expect;
    OutcomeKind kind;
    // This can differ from `method`: the second road asks for HTTP, but the old router is upgraded
    // by FTP.
    const char* method_;  // the method that upgraded it
    bool web;             // the looks ask its web server too
    const char* lastLine;
};

TEST_F(RunTest, ConfirmRoads) {
    // A default look, used here for a router that has not answered.
    const ReturnLook silent{};
    // With expect empty any description counts as confirmed; with expect "2.0" an answer of
    // "Firmware 1.0" gives OtherFirmware instead.
    const ConfirmRoad roads[] = {
        {"HTTP, back with the new firmware",
         "normal",
         UpgradeMethod::Http,
         {silent, Answers("Firmware 2.0")},
         "2.0",
         OutcomeKind::Confirmed,
         "HTTP",
         true,
         "The router answered again after 0 s as ZEPH0001 \"Firmware 2.0\""},
        {"FTP, back with the old firmware",
         "old",
         UpgradeMethod::Http,
         {Answers("Firmware 1.0")},
         "2.0",
         OutcomeKind::OtherFirmware,
         "FTP",
         true,
         "The router answered again after 0 s as ZEPH0001 \"Firmware 1.0\", not with \"2.0\""},
        {"TFTP, never back",
         "recovery",
         UpgradeMethod::Tftp,
         {silent},
         "",
         OutcomeKind::NotReturned,
         "TFTP",
         false,
         "The router did not answer again within 1 s"},
        {"HTTP, back with anything",
         "normal",
         UpgradeMethod::Http,
         {Answers("Firmware 1.0")},
         "",
         OutcomeKind::Confirmed,
         "HTTP",
         true,
         "The router answered again after 0 s as ZEPH0001 \"Firmware 1.0\""},
    };
    for (const ConfirmRoad& road : roads) {
        SCOPED_TRACE(road.name);
        // tftp is true only for the recovery road and is passed to Router as its last argument.
        const bool tftp = road.mode == std::string("recovery");
        Router router(road.mode, true, true, tftp);
        // The host is reset for each road so that exits, log lines and status from one road do not
        // carry into the next.
        host_.Reset();
        AddImage("fw.bin", 2000, kUserImageAttribute);
        ScriptedLooks looks;
        looks.script = road.looks;
        AttachedRun run(host_);
        Aim(router, run);
        run.setTftp(&tftp_);
        run.setFtp(&ftp_);
        run.setRouterLooks(&looks);
        run.settings.HaveFiles = 1;
        run.settings.Method = road.method;
        // A 1 s wait looked at every 100 ms keeps each road short; the NotReturned road relies on
        // these numbers for its bound of 5 to 12 looks.
        run.settings.Confirm.seconds = 1;
        run.settings.Confirm.intervalMs = 100;
        run.settings.Confirm.expect = road.expect;
        // Each phase change is kept as a pair with the phase before it, so every step can be
        // checked against TransitionAllowed afterwards.
        std::vector<std::pair<RunPhase, RunPhase>> moves;
        RunPhase at = run.phase();
        int exitsWhileConfirming = -1;
        QObject::connect(&run, &UpgradeRun::phaseChanged, [&](RunPhase next) {
            moves.emplace_back(at, next);
            at = next;
            // The exit count is taken on entering Confirming; it must still be 0 there, so the
            // front end was not told to exit before the wait.
            if (next == RunPhase::Confirming) exitsWhileConfirming = host_.exits;
        });
        std::vector<RunOutcome> ends;
        QObject::connect(&run, &UpgradeRun::finished, [&](const RunOutcome& o) {
            ends.push_back(o);
            // This is checked inside the finished handler: the exit must already be counted when
            // the outcome is announced.
            EXPECT_EQ(host_.exits, 1) << "the front end exits on the run's end, not before";
        });
        run.upgrade(host_.Request());
        ASSERT_TRUE(UntilEnded(run));
        for (auto [from, to] : moves)
            EXPECT_TRUE(TransitionAllowed(from, to)) << PhaseName(from) << " to " << PhaseName(to);
        ASSERT_GE(moves.size(), 2u);
        // The phase entered just before the last move is Confirming, so the run goes straight from
        // the wait to its end.
        EXPECT_EQ(moves[moves.size() - 2].second, RunPhase::Confirming);
        EXPECT_EQ(exitsWhileConfirming, 0);
        EXPECT_EQ(host_.exits, 1) << "an unattended run ends as Exit, once the wait is over";

        ASSERT_EQ(ends.size(), 1u);
        const RunOutcome& end = ends[0];
        const bool confirmed = road.kind == OutcomeKind::Confirmed;
        EXPECT_EQ(end.kind, road.kind);
        EXPECT_EQ(end.ok, confirmed);
        // Only a confirmed outcome exits with status 0; OtherFirmware and NotReturned exit with 1
        // even though the 2000 bytes were sent.
        EXPECT_EQ(end.exitStatus, confirmed ? 0 : 1);
        EXPECT_EQ(run.outcome().ok, confirmed);
        EXPECT_EQ(end.method, road.method_);
        EXPECT_EQ(end.bytes, 2000) << "what was sent stays in the result";
        EXPECT_EQ(end.reason, road.lastLine);
        EXPECT_EQ(end.confirmation.kind, std::string(OutcomeKindName(road.kind)));
        EXPECT_EQ(end.confirmation.expect, road.expect);
        // The outcome's count of looks must match the number of starts the script saw.
        EXPECT_EQ(end.confirmation.looks, static_cast<int>(looks.targets.size()));
        EXPECT_EQ(end.phases.back().phase, "confirming");
        // A router that answered leaves the last scripted description in routerInfo; one that
        // never answered must have been looked at for the whole second.
        if (road.kind != OutcomeKind::NotReturned) {
            EXPECT_EQ(end.routerInfo.description, road.looks.back().description);
        } else {
            // 1000 ms at 100 ms intervals gives about ten looks; the bounds leave room for timer
            // slack.
            EXPECT_GE(looks.targets.size(), 5u) << "looks every 100 ms for 1 s";
            EXPECT_LE(looks.targets.size(), 12u);
            EXPECT_GE(end.confirmation.afterMs, 1000);
        }
        for (const ReturnLookTarget& t : looks.targets) {
            EXPECT_EQ(t.address, "127.0.0.1");
            EXPECT_EQ(t.password, "admin");
            EXPECT_EQ(t.web, road.web);
        }
        // The expected text is quoted in the wait line only when one was set.
        EXPECT_TRUE(host_.Logged(std::string("Waiting up to 1 s for 127.0.0.1 to answer again") +
                                 (road.expect.empty() ? "" : " with \"" + road.expect + "\"")));
        EXPECT_TRUE(host_.Logged(road.lastLine));
        EXPECT_EQ(host_.Status(), road.lastLine);
        // The progress line is checked only when more than one look was made.
        if (looks.targets.size() > 1) {
            EXPECT_TRUE(host_.Logged("Waiting for 127.0.0.1 to answer again: 0 of 1 s"));
        }
    }
}

// A run that failed is not waited for, and a run without --confirm never looks.
TEST_F(RunTest, OnlyASuccessfulUpgradeIsWaitedFor) {
    // With the wrong password the upgrade fails even though a 1 s wait is set; with the right one
    // it succeeds with no wait set; neither case may start a look.
    for (const char* password : {"wrong", "admin"}) {
        SCOPED_TRACE(password);
        Router router("normal");
        host_.Reset();
        host_.pass = password;
        AddImage("fw.bin", 500, kUserImageAttribute);
        ScriptedLooks looks;
        looks.script = {Answers("2.0")};
        AttachedRun run(host_);
        Aim(router, run);
        run.setRouterLooks(&looks);
        run.settings.HaveFiles = 1;
        run.settings.Method = UpgradeMethod::Http;
        if (password == std::string("wrong")) run.settings.Confirm.seconds = 1;
        run.upgrade(host_.Request());
        ASSERT_TRUE(UntilEnded(run));
        EXPECT_TRUE(looks.targets.empty());
        EXPECT_FALSE(run.outcome().confirmation.asked);
        EXPECT_EQ(run.outcome().kind, password == std::string("wrong")
                                          ? OutcomeKind::PasswordRefused
                                          : OutcomeKind::Success);
    }
}

// Cancelling the wait (a signal, or closing the window) ends the run at once
// as cancelled, and nothing of the look in hand comes back.
TEST_F(RunTest, CancelDuringTheWait) {
    Router router("normal");
    AddImage("fw.bin", 500, kUserImageAttribute);
    ScriptedLooks looks;
    // A look that never answers keeps the run in Confirming for its 60 s wait.
    looks.script = {ReturnLook{}};
    run_.setRouterLooks(&looks);
    run_.settings.Method = UpgradeMethod::Http;
    run_.settings.Confirm.seconds = 60;
    run_.settings.Confirm.intervalMs = 50;
    Aim(router);
    run_.upgrade(host_.Request());
    // Events are pumped until two looks have started or 5 s have passed, so the cancel lands
    // mid-wait with a look in hand.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (looks.targets.size() < 2 && std::chrono::steady_clock::now() < until)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_EQ(run_.phase(), RunPhase::Confirming);
    EXPECT_TRUE(run_.active());
    // The cancel acts at once: by the next line the look is cancelled and the run is Finished,
    // without turning the event loop.
    run_.cancel();
    EXPECT_TRUE(looks.cancelled);
    EXPECT_EQ(run_.phase(), RunPhase::Finished);
    EXPECT_EQ(run_.outcome().kind, OutcomeKind::Cancelled);
    EXPECT_EQ(run_.outcome().confirmation.kind, "cancelled");
    EXPECT_EQ(run_.outcome().exitStatus, 1);
    EXPECT_FALSE(run_.outcome().ok);
    // A cancelled run must count as ended, and unlike an unattended run that finishes its wait, it
    // does not make the host exit.
    EXPECT_TRUE(UntilEnded(1000));
    EXPECT_EQ(host_.exits, 0);
    run_.setRouterLooks(nullptr);  // the looks go before the fixture's run
}

}  // namespace
}  // namespace fw::test
