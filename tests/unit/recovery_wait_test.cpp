#include <gtest/gtest.h>

#include <tuple>

#include "app/command_line.h"
#include "app/recovery_wait_plan.h"

namespace fw {
namespace {

using Args = std::vector<std::string>;

DeviceTable TableOf(
    const std::vector<std::tuple<ProbeKind, std::string, bool, std::string>>& rows) {
    DeviceTable t;
    for (const auto& [kind, address, pinged, module] : rows)
        t.AddReply(kind, address, pinged, ProbeReply{module, ""});
    return t;
}

TEST(RecoveryWait, OnlyLoadersWithTheRomIdCount) {
    const DeviceTable t = TableOf({{ProbeKind::Discovery, "10.0.0.1", true, "ZEPH0001"},
                                   {ProbeKind::Crash, "10.0.0.2", true, "$QuokkaOTHER01"},
                                   {ProbeKind::Crash, "10.0.0.3", false, "$Quokkazeph0001"},
                                   {ProbeKind::Crash, "10.0.0.4", true, "$Quokkazeph0001"},
                                   {ProbeKind::Crash, "10.0.0.5", true, "$Quokka"}});
    struct Case {
        std::string romId;
        bool echoAllowed;
        std::vector<std::string> addresses;
    } cases[] = {
        // A normal router never counts; a loader that does not answer ping
        // counts only when ping says nothing.
        {"ZEPH0001", true, {"10.0.0.4"}},
        {"ZEPH0001", false, {"10.0.0.3", "10.0.0.4"}},
        {"", true, {"10.0.0.2", "10.0.0.4", "10.0.0.5"}},
        {"ZEPH", true, {}},
        {"$QuokkaZEPH0001", true, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        for (const LoaderFound& l : LoadersIn(t, c.romId, c.echoAllowed)) got.push_back(l.address);
        EXPECT_EQ(got, c.addresses) << c.romId << " echo " << c.echoAllowed;
    }
    // The ROM ID it answered with, without the magic word.
    EXPECT_EQ(LoadersIn(t, "OTHER01", true), (std::vector<LoaderFound>{{"10.0.0.2", "OTHER01"}}));
}

// Drives the plan as the timer does: a search takes `searchMs`, the clock
// ticks every 250 ms. Returns the start times of the searches and when it
// gave up.
std::pair<std::vector<int64_t>, int64_t> Play(RecoveryWaitPlan plan, int64_t searchMs) {
    std::vector<int64_t> starts;
    int64_t busyUntil = -1;
    for (int64_t now = 0; now < 10'000'000; now += 250) {
        if (now < busyUntil) continue;
        switch (plan.next(now)) {
            case RecoveryWaitPlan::Next::Search:
                plan.searched();
                starts.push_back(now);
                busyUntil = now + searchMs;
                break;
            case RecoveryWaitPlan::Next::GiveUp:
                return {starts, now};
            case RecoveryWaitPlan::Next::Wait:
                break;
        }
    }
    return {starts, -1};
}

TEST(RecoveryWait, SearchesAreBoundedAndTheWaitEndsAtItsBound) {
    struct Case {
        int seconds, everyMs;
        int64_t searchMs;
        size_t searches;
        int64_t gaveUpAt;
    } cases[] = {
        {60, 2000, 400, 30, 60000},
        {5, 2000, 400, 3, 5000},
        // A search slower than the interval: the next waits for it, and
        // none starts after the bound; the end waits for the last one.
        {10, 2000, 3000, 4, 12000},
        {1, 2000, 300, 1, 1000},
    };
    for (const Case& c : cases) {
        const RecoveryWaitPlan plan(c.seconds, c.everyMs);
        const auto [starts, gaveUpAt] = Play(plan, c.searchMs);
        EXPECT_EQ(starts.size(), c.searches) << c.seconds;
        EXPECT_LE(starts.size(), static_cast<size_t>(plan.searchBound()));
        EXPECT_EQ(gaveUpAt, c.gaveUpAt) << c.seconds;
        ASSERT_FALSE(starts.empty());
        EXPECT_EQ(starts.front(), 0);  // the first search at once
        for (int64_t s : starts) EXPECT_LT(s, c.seconds * 1000);
        for (size_t i = 1; i < starts.size(); ++i) EXPECT_GE(starts[i] - starts[i - 1], c.everyMs);
    }
}

TEST(RecoveryWait, CountdownRoundsUpAndEndsAtZero) {
    const RecoveryWaitPlan plan(60);
    EXPECT_EQ(plan.secondsLeft(0), 60);
    EXPECT_EQ(plan.secondsLeft(1), 60);
    EXPECT_EQ(plan.secondsLeft(59001), 1);
    EXPECT_EQ(plan.secondsLeft(60000), 0);
    EXPECT_EQ(plan.secondsLeft(99000), 0);
    EXPECT_EQ(WaitCountdownText(42, "ZEPH0001"),
              "Waiting for a router in recovery mode (ROM ID ZEPH0001) : 42 s left");
    EXPECT_EQ(WaitCountdownText(3, ""), "Waiting for a router in recovery mode : 3 s left");
}

// Each step: the loaders one search found, then the routers the station
// takes after it (each taken one counts as flashed at once).
TEST(Station, EachRouterOncePerAppearance) {
    const LoaderFound a{"10.0.0.1", "Z"}, b{"10.0.0.2", "Z"}, c{"10.0.0.3", "Z"};
    struct Step {
        std::vector<LoaderFound> seen;
        std::vector<std::string> taken;
    } steps[] = {
        {{a}, {"10.0.0.1"}},
        {{a, b}, {"10.0.0.2"}},     // a still in recovery mode: not again
        {{b}, {}},                  // a missed once: not yet gone
        {{a, b, c}, {"10.0.0.3"}},  // a back before it counted as gone
        {{c}, {}},
        {{c}, {}},                              // a and b gone for two searches
        {{a, b, c}, {"10.0.0.1", "10.0.0.2"}},  // new appearances, first found first
    };
    StationBook book;
    int n = 0;
    for (const Step& s : steps) {
        book.seen(s.seen);
        std::vector<std::string> taken;
        while (const LoaderFound* next = book.next()) {
            taken.push_back(next->address);
            book.take(next->address);
            book.finished(true);
        }
        EXPECT_EQ(taken, s.taken) << "step " << n++;
    }
    EXPECT_EQ(book.done(), 5);
    EXPECT_EQ(book.failed(), 0);
}

TEST(Station, AFailedRouterIsNotTakenAgainUntilItLeaves) {
    const LoaderFound a{"10.0.0.1", "Z"};
    StationBook book;
    book.seen({a});
    ASSERT_NE(book.next(), nullptr);
    book.take(a.address);
    book.finished(false);
    for (int i = 0; i < 5; ++i) {
        book.seen({a});
        EXPECT_EQ(book.next(), nullptr);
    }
    book.seen({});
    book.seen({});
    book.seen({a});
    EXPECT_NE(book.next(), nullptr);
    EXPECT_EQ(book.failed(), 1);
    EXPECT_EQ(StationLine(a, "stalled", 12.345, 2, 1),
              "10.0.0.1 Z : stalled in 12.3 s; done 2, failed 1");
}

TEST(RecoveryWaitOptions, WaitRecoveryAndStationNeedAPut) {
    struct Case {
        Args args;
        int wait;
        bool station;
        std::string problem;
    } cases[] = {
        {{"--wait-recovery", "put", "null", "pw", "Z"}, 120, false, ""},
        {{"--wait-recovery=60", "--json", "put", "null", "pw", "Z", "img"}, 60, false, ""},
        {{"--station", "--tftp-retries", "5", "put", "null", "pw", "Z"}, 0, true, ""},
        {{"--wait-recovery=0", "put", "null", "pw", "Z"},
         0,
         false,
         "--wait-recovery=0: not a number of seconds from 1 to 3600"},
        {{"--wait-recovery=9x", "put", "null", "pw", "Z"},
         0,
         false,
         "--wait-recovery=9x: not a number of seconds from 1 to 3600"},
        // The value comes only after "=": a word after it is the operation.
        {{"--wait-recovery", "60", "put", "null", "pw", "Z"},
         120,
         false,
         "--wait-recovery needs a put: put IP|null PASSWORD ROMID [IMAGE]"},
        {{"--wait-recovery", "get", "null", "pw", "Z", "0", "16", "f"},
         120,
         false,
         "--wait-recovery needs a put: put IP|null PASSWORD ROMID [IMAGE]"},
        {{"--station"}, 0, true, "--station needs a put: put IP|null PASSWORD ROMID [IMAGE]"},
        {{"--station", "--check", "put", "null", "pw", "Z"},
         0,
         true,
         "--station runs on its own: not with --wait-recovery, --check or --history"},
    };
    for (const Case& c : cases) {
        const LeadingOptions o = TakeLeadingOptions(c.args);
        EXPECT_EQ(o.problem, c.problem) << c.args[0];
        if (!c.problem.empty()) continue;
        EXPECT_EQ(o.waitRecovery, c.wait) << c.args[0];
        EXPECT_EQ(o.station, c.station) << c.args[0];
    }
}

TEST(RecoveryWaitOptions, AStationRunsEachRouterWithItsOwnCommandLine) {
    EXPECT_EQ(StationRunArgs({"--station", "--json", "--interface", "--quiet", "--tftp-retries",
                              "5", "--quiet", "put", "null", "pw", "Z", "/x/img", "log"},
                             "192.168.1.11"),
              (Args{"--json", "--interface", "--quiet", "--tftp-retries", "5", "put",
                    "192.168.1.11", "pw", "Z", "/x/img", "log"}));
    EXPECT_EQ(StationRunArgs({"--station", "PUT", "192.168.1.1", "pw", "null"}, "192.168.1.1"),
              (Args{"--json", "PUT", "192.168.1.1", "pw", "null"}));
}

}  // namespace
}  // namespace fw
