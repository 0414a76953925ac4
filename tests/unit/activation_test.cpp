// What the first activation starts, from the command line or a settings record.
#include <gtest/gtest.h>

#include "app/activation.h"
#include "engine/run_settings.h"
#include "package/settings_record.h"

namespace fw {
namespace {

// Checks the decision functions behind the first activation: DecideRecord, which picks an
// Activation from a settings record's operation and what else is given; PlanCommandLine, for the
// put and ROM options; and ApplyRunSettings, which copies the time-out, method order and flags
// into RunSettings and returns the log lines. Each test is a table of cases run in a loop, with a
// trace or streamed values naming the failing row.
TEST(Activation, SettingsRecordDecidesTheRun) {
    constexpr uint8_t kUnknown = 7;
    using A = Activation;
    // activation is empty where the record starts no run; fileLine is the expected log text, or
    // null where none is expected.
    struct Case {
        uint8_t operation;
        bool fileNamed, ipEmpty;
        uint16_t haveFiles;
        std::optional<A> activation;
        const char* fileLine;
        bool fileBoxOnly, unsupported;
    } cases[] = {
        {kOperationPut, true, false, 0, A::AutomaticPut, "Initial put upgrade file : ", false,
         false},
        {kOperationPut, true, true, 1, A::Interactive, "Initial put upgrade file : ", false, false},
        {kOperationPut, false, true, 1, A::Interactive, nullptr, false, false},
        {kOperationPut, false, false, 1, A::AutomaticPut, nullptr, false, false},
        {kOperationPut, false, false, 0, A::Preset, nullptr, false, false},
        {kOperationGet, true, false, 0, A::RomGet, nullptr, true, false},
        {kOperationGet, false, false, 0, A::Interactive, nullptr, false, false},
        {kOperationGet, false, false, 1, std::nullopt, nullptr, false, false},  // next record
        {kOperationSet, false, false, 1, A::Preset, nullptr, false, false},
        {kOperationSet, true, true, 0, A::Preset, "Initial set upgrade file : ", false, false},
        {kUnknown, true, false, 1, std::nullopt, nullptr, false, true},
    };
    // For put, an empty address gives Interactive even with a file named, and neither a file name
    // nor files gives Preset; get starts RomGet only with a file named, and then only the file box
    // is used; an unknown operation starts nothing and is flagged unsupported.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.operation) << " file " << c.fileNamed
                                          << " ip empty " << c.ipEmpty << " have " << c.haveFiles);
        const RecordDecision d = DecideRecord(c.operation, c.fileNamed, c.ipEmpty, c.haveFiles);
        EXPECT_EQ(d.activation, c.activation);
        EXPECT_STREQ(d.fileLine, c.fileLine);
        EXPECT_EQ(d.fileBoxOnly, c.fileBoxOnly);
        EXPECT_EQ(d.unsupported, c.unsupported);
    }
}

// A put both runs by itself and starts the timer, a ROM get starts only the timer, and with
// neither nothing is started.
TEST(Activation, CommandLineStartsTheTimerForAPutOrAGet) {
    struct Case {
        bool put, rom, autoRun, timer;
    } cases[] = {
        {false, false, false, false},
        {true, false, true, true},
        {false, true, false, true},
    };
    for (const Case& c : cases) {
        const CommandLinePlan p = PlanCommandLine(c.put, c.rom);
        EXPECT_EQ(p.autoRun, c.autoRun) << c.put << c.rom;
        EXPECT_EQ(p.startTimer, c.timer) << c.put << c.rom;
    }
}

TEST(Activation, SettingsRecordSetsTheRun) {
    struct Case {
        int8_t timeOut;
        uint8_t order, flags;
        uint16_t stopLimit;
        MethodOrder runOrder;
        bool first, factory, sectionCheck;
        std::vector<std::string> log;
    } cases[] = {
        {0,
         0,
         kFlagUserRelease,
         20,
         MethodOrder::Default,
         false,
         false,
         false,
         {"default sequence of upgrade method used.", "Program release to User",
          "Disnabled Section ID check."}},
        // A time-out byte of 200 reads as -56: a limit of 65,480 seconds.
        {-56,
         2,
         kFlagSectionCheck | kFlagShowLog,
         65480,
         MethodOrder::FtpFirst,
         true,
         true,
         true,
         {"Set Time out value to : -56", "FTP upgrade method first used.",
          "Program release to Factory", "Enabled Log state by initial setting",
          "Enabled Section ID check."}},
        {30,
         9,
         kFlagUserRelease,
         30,
         MethodOrder::Default,
         false,
         false,
         false,
         {"Set Time out value to : 30", "Program release to User", "Disnabled Section ID check."}},
    };
    // A time-out of 0 keeps the default limit of 20 and logs nothing about it; order 2 selects FTP
    // first, while 9 falls back to Default without the default-sequence line; without
    // kFlagUserRelease the run counts as a factory release.
    for (const Case& c : cases) {
        SettingsRecord s;
        s.TimeOutValue = c.timeOut;
        s.MethodOrder = c.order;
        s.Flags = c.flags;
        RunSettings run;
        // The log lines are compared whole and in order.
        EXPECT_EQ(ApplyRunSettings(s, run), c.log);
        EXPECT_EQ(run.StopLimit, c.stopLimit);
        EXPECT_EQ(run.Order, c.runOrder);
        EXPECT_EQ(run.MethodFirst, c.first);
        EXPECT_EQ(run.FactoryRelease, c.factory);
        EXPECT_EQ(run.SectionCheck, c.sectionCheck);
    }
}

}  // namespace
}  // namespace fw
