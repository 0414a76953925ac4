/*
 * Tests the batch run: BatchSchedule hands out router indexes to start and records how each ended,
 * ParseBatchFile and ReadBatchFile turn a routers file into entries or one problem naming the
 * line, BatchRunArguments builds each router's own put line, and TakeLeadingOptions reads --batch,
 * --parallel and --max-fail. Play drives a schedule the way a caller must: it drains next() until
 * it gives nothing, reports finished() for the oldest running router, and repeats until nothing
 * runs. At each round it checks that the schedule's running count matches the routers Play itself
 * has started.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "app/batch_file.h"
#include "app/batch_schedule.h"
#include "app/command_line.h"

namespace fw {
namespace {

// Runs a schedule to its end: starts whatever it lets start, then ends the
// longest-running router with its outcome, until nothing runs.
struct Played {
    // Router indexes in the order next() handed them out, to check that starts keep file order.
    std::vector<size_t> starts;
    // Highest running() seen just after a round of starts, so a case can check that parallel is
    // never exceeded.
    size_t mostAtOnce = 0;
    std::vector<BatchState> states;
    BatchSummary summary;
};

// Ending the first-started router first makes each case deterministic. Trace of
// {true,false,true,true}, parallel 2, maxFail 1: 0 and 1 start; 0 succeeds and 2 starts; 1 fails,
// which reaches the limit; 2 still runs to its end, and 3 never starts.
Played Play(const std::vector<bool>& succeeds, int parallel, int maxFail) {
    BatchSchedule s(succeeds.size(), parallel, maxFail);
    Played p;
    std::vector<size_t> running;
    for (;;) {
        // next() gives nullopt once the slots are full, the starts are stopped, or no router is
        // left, so this loop fills every free slot.
        while (const std::optional<size_t> next = s.next()) {
            p.starts.push_back(*next);
            running.push_back(*next);
        }
        p.mostAtOnce = std::max(p.mostAtOnce, s.running());
        EXPECT_EQ(s.running(), running.size());
        // A schedule that refuses to start routers while none run leaves this loop, and the done()
        // check after it then fails.
        if (running.empty()) break;
        // While any router runs the schedule must not count itself done.
        EXPECT_FALSE(s.done());
        s.finished(running.front(), succeeds[running.front()]);
        running.erase(running.begin());
    }
    EXPECT_TRUE(s.done());
    // States are read by file position, so unstarted routers show as N in their own place.
    for (size_t i = 0; i < s.size(); ++i) p.states.push_back(s.state(i));
    p.summary = s.summary();
    return p;
}

// One-letter names let each case's states row read as a grid.
constexpr BatchState S = BatchState::Succeeded, F = BatchState::Failed, N = BatchState::NotStarted;

TEST(BatchSchedule, StartsInOrderWithinItsBoundsAndStopsAtTheFailuresLimit) {
    struct Case {
        const char* what;
        std::vector<bool> succeeds;
        int parallel, maxFail;
        std::vector<size_t> starts;
        size_t mostAtOnce;
        std::vector<BatchState> states;
        int exitStatus;
        bool stopped;
    };
    // A maxFail of 0 means no limit. The exit status is 1 once any router failed, and 0 only when
    // all succeeded. stopped is set only when the limit left routers unstarted.
    const Case cases[] = {
        {"no limit: every router runs, two at once",
         {true, false, true, false},
         2,
         0,
         {0, 1, 2, 3},
         2,
         {S, F, S, F},
         1,
         false},
        // The failure ends router 1 while router 2 runs: 2 ends, 3 never starts.
        {"one failure stops the starts",
         {true, false, true, true},
         2,
         1,
         {0, 1, 2},
         2,
         {S, F, S, N},
         1,
         true},
        {"two failures, one at a time", {false, false, true}, 1, 2, {0, 1}, 1, {F, F, N}, 1, true},
        {"the limit not reached", {false, true, true}, 1, 2, {0, 1, 2}, 1, {F, S, S}, 1, false},
        {"more slots than routers", {true, true, true}, 8, 0, {0, 1, 2}, 3, {S, S, S}, 0, false},
        {"the last router fails: nothing left to stop",
         {true, false},
         1,
         1,
         {0, 1},
         1,
         {S, F},
         1,
         false},
        {"parallel below 1 is one at a time", {true, true}, 0, 0, {0, 1}, 1, {S, S}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Played p = Play(c.succeeds, c.parallel, c.maxFail);
        EXPECT_EQ(p.starts, c.starts);
        EXPECT_EQ(p.mostAtOnce, c.mostAtOnce);
        EXPECT_EQ(p.states, c.states);
        EXPECT_EQ(p.summary.exitStatus, c.exitStatus);
        EXPECT_EQ(p.summary.stoppedByFailures, c.stopped);
        // Every router lands in exactly one of the three counts; no case here cancels, so
        // cancelled stays out of the sum.
        EXPECT_EQ(p.summary.succeeded + p.summary.failed + p.summary.notStarted,
                  static_cast<int>(c.succeeds.size()));
    }
}

// With 4 routers and 2 slots, next() gives 0, then 1, then nothing, because both slots are in use.
TEST(BatchSchedule, CancelStartsNothingMoreAndTheRunningEndCancelled) {
    BatchSchedule s(4, 2, 0);
    ASSERT_EQ(s.next(), 0u);
    ASSERT_EQ(s.next(), 1u);
    EXPECT_EQ(s.next(), std::nullopt);
    s.cancel();
    EXPECT_FALSE(s.done());  // two still run
    // A success reported after the cancel still counts as Succeeded.
    s.finished(0, true);     // it ended well before it heard the cancel
    EXPECT_EQ(s.next(), std::nullopt);
    // A failure reported after the cancel is recorded as Cancelled, not Failed, so failed stays 0
    // below.
    s.finished(1, false);
    // A second report for the same router is ignored; cancelled stays 1.
    s.finished(1, false);  // once only
    s.finished(3, false);  // never started: ignored
    EXPECT_TRUE(s.done());
    EXPECT_EQ(s.state(0), BatchState::Succeeded);
    EXPECT_EQ(s.state(1), BatchState::Cancelled);
    EXPECT_EQ(s.state(2), BatchState::NotStarted);
    EXPECT_EQ(s.state(3), BatchState::NotStarted);
    const BatchSummary sum = s.summary();
    EXPECT_EQ(sum.succeeded, 1);
    EXPECT_EQ(sum.failed, 0);
    EXPECT_EQ(sum.cancelled, 1);
    EXPECT_EQ(sum.notStarted, 2);
    EXPECT_TRUE(sum.cancelledByUser);
    EXPECT_FALSE(sum.stoppedByFailures);
    // The status is 1 although no router failed, because the user cancelled.
    EXPECT_EQ(sum.exitStatus, 1);
}

// Each line is ADDRESS [PASSWORD [EXPECTED]]. '#' lines and blank lines are skipped but still
// counted, so line numbers match the file. Spaces, tabs and a trailing CR are trimmed. Everything
// after the password is the expected description, and quotes keep its inner spaces.
TEST(BatchFile, ReadsAddressPasswordAndTheRestAsTheExpectedDescription) {
    const BatchFile f = ParseBatchFile(
        "# site A\n"
        "\n"
        "192.168.1.1\n"
        "  192.168.1.2   s3cret\t\n"
        "192.168.1.3 admin Lab firmware 2.0\r\n"
        "192.168.1.4 admin \"  spaced out \"\n",
        "routers.txt");
    ASSERT_EQ(f.problem, "");
    ASSERT_EQ(f.routers.size(), 4u);
    const std::vector<std::tuple<int, std::string, std::string, std::string>> want = {
        {3, "192.168.1.1", "", ""},
        {4, "192.168.1.2", "s3cret", ""},
        {5, "192.168.1.3", "admin", "Lab firmware 2.0"},
        {6, "192.168.1.4", "admin", "  spaced out "}};
    for (size_t i = 0; i < want.size(); ++i) {
        const BatchRouter& r = f.routers[i];
        // std::tie builds a tuple of references, so all four fields are compared in one check.
        EXPECT_EQ(std::tie(r.line, r.address, r.password, r.expect), want[i]);
    }
}

// One bad line refuses the whole file, and routers comes back empty. A repeated address names both
// lines, and a file with no router is refused too.
TEST(BatchFile, ARefusedFileNamesTheLine) {
    const std::pair<const char*, const char*> cases[] = {
        {"192.168.1.1\nrouter.lan admin\n",
         "r.txt line 2: 'router.lan' is not an IPv4 address (ADDRESS [PASSWORD [EXPECTED]])"},
        {"192.168.1.300\n", "r.txt line 1: '192.168.1.300' is not an IPv4 address"},
        {"# x\n192.168.1.1 a\n\n192.168.1.1 b\n", "r.txt line 4: 192.168.1.1 is already on line 2"},
        {"192.168.1.1 admin \"\"\n", "r.txt line 1: the expected description is empty"},
        {"# only a comment\n\n", "r.txt: no router in it"},
    };
    for (const auto& [text, problem] : cases) {
        SCOPED_TRACE(text);
        const BatchFile f = ParseBatchFile(text, "r.txt");
        // rfind(problem, 0) == 0 tests only that the message starts with the expected text, so a
        // message may go on after it.
        EXPECT_EQ(f.problem.rfind(problem, 0), 0u) << f.problem;
        EXPECT_TRUE(f.routers.empty());
    }
    // A file that cannot be opened gives a problem that names its path.
    EXPECT_EQ(ReadBatchFile("/nonexistent/routers.txt").problem,
              "/nonexistent/routers.txt: cannot be read");
}

// The argument list is --json, then the batch options, then --expect with the description only
// when there is one, then put ADDRESS PASSWORD ROMID IMAGE. An empty password becomes "null", and
// the ROMID slot is always "null".
TEST(BatchFile, EachRouterRunsItsOwnPutWithTheBatchOptions) {
    const BatchCommon common{{"--interface", "lab0", "--confirm=6"}, "/tmp/fw.bin"};
    EXPECT_EQ(BatchRunArguments({1, "192.168.1.1", "", ""}, common),
              (std::vector<std::string>{"--json", "--interface", "lab0", "--confirm=6", "put",
                                        "192.168.1.1", "null", "null", "/tmp/fw.bin"}));
    EXPECT_EQ(BatchRunArguments({2, "192.168.1.2", "pw", "Lab firmware 2.0"}, common),
              (std::vector<std::string>{"--json", "--interface", "lab0", "--confirm=6", "--expect",
                                        "Lab firmware 2.0", "put", "192.168.1.2", "pw", "null",
                                        "/tmp/fw.bin"}));
}

// --parallel and --max-fail take a value both after "=" and as the next word. Words that are not
// batch options stay in rest, in their order.
TEST(BatchOptions, ParallelAndMaxFailGoWithBatch) {
    LeadingOptions o = TakeLeadingOptions(
        {"--batch", "r.txt", "--parallel=2", "--max-fail", "1", "--confirm=6", "fw.bin"});
    EXPECT_EQ(o.problem, "");
    EXPECT_EQ(o.batchFile, "r.txt");
    EXPECT_EQ(o.parallel, 2);
    EXPECT_EQ(o.maxFail, 1);
    EXPECT_EQ(o.rest, (std::vector<std::string>{"--confirm=6", "fw.bin"}));
    // --parallel must be from 1 to 64 and --max-fail from 1. --batch refuses an empty value, and
    // the other two are refused without --batch.
    const std::pair<std::vector<std::string>, const char*> refused[] = {
        {{"--batch", "r", "--parallel", "0", "x"}, "--parallel 0: not a number from 1 to 64"},
        {{"--batch", "r", "--parallel", "65", "x"}, "--parallel 65: not a number from 1 to 64"},
        {{"--batch", "r", "--max-fail=two", "x"},
         "--max-fail two: not a number of failures from 1"},
        {{"--batch="}, "--batch needs a file of routers"},
        {{"--parallel", "2", "put", "1.2.3.4", "a", "null"},
         "--parallel and --max-fail go with --batch FILE"},
        {{"--max-fail", "3"}, "--parallel and --max-fail go with --batch FILE"},
    };
    for (const auto& [args, problem] : refused)
        EXPECT_EQ(TakeLeadingOptions(args).problem, problem) << args[0];
}

}  // namespace
}  // namespace fw
