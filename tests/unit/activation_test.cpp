// What the first activation starts, from the command line or a settings record.
#include <gtest/gtest.h>

#include "app/activation.h"
#include "app/settings_record.h"

namespace fw {
namespace {

TEST(Activation, SettingsRecordDecidesTheRun) {
    constexpr uint8_t kUnknown = 7;
    using A = Activation;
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

}  // namespace
}  // namespace fw
