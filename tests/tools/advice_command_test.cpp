// fwpack advice: the record it writes is the one fwupgrade reads, and words
// it could not use are refused with nothing written.
#include "engine/advice.h"
#include "tests/tools/fwpack_test_support.h"

namespace fw::fwpack::test {
namespace {

// Runs the advice command through RunFwpack against files in a fresh temporary folder and checks
// the outcome from both sides. A successful run is read back with ParsePackageAdvice, so the test
// ties the written record to what that parser accepts, once with --rom-id and once without. A
// refused text must end in failure status, with a named reason on the error stream and no record
// file in the folder.
class fwpack_advice : public TempFolder {};

std::string Text(const std::vector<uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

TEST_F(fwpack_advice, WritesWhatTheProgramReads) {
    // The words span two lines and end with a newline; the expected text below shows the inner
    // newline becoming one space and the trailing one dropped.
    const std::string words = "Hold reset for 10 s,\nthen power on.\n";
    WriteFile(At("words"), {words.begin(), words.end()});
    const struct {
        std::vector<std::string> extra;
        std::string romId;
    } cases[] = {{{"--rom-id", "ZEPH0001"}, "ZEPH0001"}, {{}, ""}};
    // Both cases write to the same 'rec' path; without --rom-id the parsed romId must come back
    // empty.
    for (const auto& c : cases) {
        std::vector<std::string> args{"advice",           "-o",     At("rec"),  "--id",
                                      "transfer.stalled", "--text", At("words")};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        RunResult r = RunFwpack(args);
        ASSERT_EQ(r.status, kExitOk) << r.err;
        std::string why;
        const auto back = ParsePackageAdvice(Text(ReadFile(At("rec"))), &why);
        ASSERT_TRUE(back) << why;
        EXPECT_EQ(back->id, "transfer.stalled");
        EXPECT_EQ(back->romId, c.romId);
        EXPECT_EQ(back->text, "Hold reset for 10 s, then power on.");
    }
}

TEST_F(fwpack_advice, RefusesWordsTheProgramWouldNotUse) {
    // The first case holds only spaces and newlines, so it counts as empty; the second is 1001
    // bytes, one over the limit its message names.
    const struct {
        std::string words;
        const char* why;
    } cases[] = {{" \n\n", "empty advice text"},
                 {std::string(1001, 'w'), "advice text longer than 1000 bytes"}};
    for (const auto& c : cases) {
        WriteFile(At("words"), {c.words.begin(), c.words.end()});
        RunResult r =
            RunFwpack({"advice", "-o", At("rec"), "--id", "login.password", "--text", At("words")});
        EXPECT_EQ(r.status, kExitFailure);
        EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
        // The refusal has to come before the output is created, so no record file exists at all,
        // not even a partial one.
        EXPECT_FALSE(fs::exists(At("rec")));
    }
}

}  // namespace
}  // namespace fw::fwpack::test
