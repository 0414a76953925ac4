/*
 * Tests CheckInput, which screens a command line and returns either nothing (the line is taken) or
 * an InputRefusal holding an exit status, an option-error flag and one line of text, and
 * NearestOption, which suggests a known option for a misspelt one. The fixture builds a scratch
 * folder with one non-empty and one empty image so the file checks meet real files. With true as
 * CheckInput's second argument, both option and positional mistakes are refused. With false, the
 * positional mistakes tested here are taken, while an unknown option is still refused.
 */
#include "app/input_check.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace fw {
namespace {

using Args = std::vector<std::string>;

class InputCheck : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable array
        // rather than a string literal; the ASSERT ends SetUp if no folder could be made.
        char pattern[] = "/tmp/input-check-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // The temporary stream writes and closes at the end of the statement, leaving an
        // eight-byte image on disk before any test runs.
        std::ofstream(dir_ + "/image.bin") << "firmware";
        // Opening without writing creates a zero-length file, which the empty-file refusal case
        // needs.
        std::ofstream(dir_ + "/empty.bin");
    }
    // Both files are removed first because rmdir fails on a folder that still holds anything.
    void TearDown() override {
        std::remove((dir_ + "/image.bin").c_str());
        std::remove((dir_ + "/empty.bin").c_str());
        rmdir(dir_.c_str());
    }
    std::string dir_;
};

// One refused line: the exit status expected, a word the refusal text must contain, and whether it
// counts as an option error.
struct Bad {
    Args args;
    int exitStatus;
    std::string word;  // the line must name it
    bool optionError;
};

TEST_F(InputCheck, RefusesEveryBadLineWithOneLineNamingTheWord) {
    const std::string image = dir_ + "/image.bin";
    const std::string empty = dir_ + "/empty.bin";
    // Option errors all expect status 2 and positional errors status 1, except the set line with a
    // trailing word, which is refused yet expects 0. Some expected words are the suggestion rather
    // than the typed word (--json for --jsn), and a separated --confirm 60 is expected to be named
    // as --confirm=60.
    const Bad cases[] = {
        {{"--bogus"}, 2, "--bogus", true},
        {{"--jsn", "put", "192.168.1.1", "admin", "null", image}, 2, "--json", true},
        {{"--chek", "put", "192.168.1.1", "admin", "null", image}, 2, "--chek", true},
        {{"--confirm", "60", "put", "192.168.1.1", "admin", "null", image},
         2,
         "--confirm=60",
         true},
        {{"--confirm=abc", "put", "192.168.1.1", "admin", "null"}, 2, "--confirm=abc", true},
        {{"--backup", "f", "0", "put", "192.168.1.1", "admin", "null", image},
         2,
         "LENGTH put",
         true},
        {{"--backup", "f", "0"}, 2, "--backup", true},
        {{"--tftp-retries"}, 2, "--tftp-retries", true},
        {{"--tftp-blksize", "7", "put", "a", "b", "c"}, 2, "--tftp-blksize", true},
        {{"--tftp-timeout=0", "put", "a", "b", "c"}, 2, "--tftp-timeout", true},
        {{"--expect"}, 2, "--expect", true},
        {{"--help", "put", "a", "b", "c"}, 2, "--help", true},
        {{"-x", "put", "a", "b", "c"}, 2, "-x", true},
        {{"put", "192.168.1.1", "admin", "null", image, "log", "extra"}, 1, "'extra'", false},
        {{"put", "192.168.1.1", "admin", "null", image, "lg"}, 1, "'lg'", false},
        {{"pt", "192.168.1.1", "admin", "null"}, 1, "'pt'", false},
        {{"get", "192.168.1.1", "admin", "null", "0", "16"}, 1, "get needs", false},
        {{"set", "192.168.1.1", "admin", "null", image, "log", "extra"}, 0, "'extra'", false},
        {{"put", "192.168.1.1", "admin", "null", empty}, 1, empty + " : an empty file", false},
        {{"put", "192.168.1.1", "admin", "null", dir_ + "/none.bin"}, 1, "No such file", false},
        {{"put", "192.168.1.1", "admin", "null", dir_}, 1, "a folder", false},
        {{"--backup", "b.bin", "0", "0", "put", "192.168.1.1", "admin", "null", image},
         1,
         "Backup refused: ROM length 0",
         false},
        // The package's images, or the command line's: not both, and not for a read.
        {{"--package-images", "put", "192.168.1.1", "admin", "null", image}, 2, image, true},
        {{"--package-images", "get", "192.168.1.1", "admin", "null", "0", "16", "r.bin"},
         2,
         "--package-images",
         true},
        {{"--package-images"}, 2, "--package-images", true},
        {{"--package-imgs", "put", "a", "b", "c"}, 2, "--package-images", true},
    };
    for (const Bad& bad : cases) {
        std::string shown;
        for (const std::string& a : bad.args) shown += a + " ";
        SCOPED_TRACE(shown);
        // True selects the mode in which positional mistakes are refused too, so every case here
        // must come back refused.
        const std::optional<InputRefusal> r = CheckInput(bad.args, true);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->exitStatus, bad.exitStatus);
        EXPECT_EQ(r->optionError, bad.optionError);
        EXPECT_NE(r->line.find(bad.word), std::string::npos) << r->line;
        // The refusal must fit on a single line, whatever word it names.
        EXPECT_EQ(r->line.find('\n'), std::string::npos);
    }
}

TEST_F(InputCheck, TakesGoodLinesAndLeavesPositionalFormsToTheWindow) {
    const std::string image = dir_ + "/image.bin";
    // Lines the check does not judge (an empty line, lone words), values it leaves to the run such
    // as a negative get length, and --package-images without an image all pass.
    const Args good[] = {
        {},
        {"put"},
        {"whatever", "words"},
        {"--confirm=60", "--expect", "v2", "put", "192.168.1.1", "admin", "null", image},
        {"--tftp-retries", "3", "--tftp-tsize", "put", "192.168.1.1", "admin", "null", image},
        {"--backup", "b.bin", "0x0", "0x10000", "put", "192.168.1.1", "admin", "null", image},
        {"put", "192.168.1.1", "--password-like", "null", image, "LOG"},
        {"get", "192.168.1.1", "admin", "null", "0", "-5", "rom.bin"},  // the run says why
        {"set", "null", "null", "null"},
        {"--package-images", "--tftp-tsize", "put", "192.168.1.1", "admin", "null"},
        {"--package-images", "set", "192.168.1.1", "admin", "null", "log"},
    };
    for (const Args& args : good) EXPECT_FALSE(CheckInput(args, true).has_value()) << args.size();
    // In the window a refused positional line starts the program as without one.
    EXPECT_FALSE(CheckInput({"pt", "a", "b", "c"}, false).has_value());
    EXPECT_FALSE(CheckInput({"put", "a", "b", "c", dir_ + "/none.bin"}, false).has_value());
    // An option of ours is refused in every mode.
    EXPECT_TRUE(CheckInput({"--jsn"}, false).has_value());
}

// A value after '=' is ignored when matching, and a word near no option gives an empty suggestion.
TEST(NearestOption, SuggestsOnlyNearWords) {
    EXPECT_EQ(NearestOption("--jsn"), "--json");
    EXPECT_EQ(NearestOption("--confrm=5"), "--confirm");
    EXPECT_EQ(NearestOption("--tftp-retires"), "--tftp-retries");
    EXPECT_EQ(NearestOption("--frobnicate"), "");
}

}  // namespace
}  // namespace fw
