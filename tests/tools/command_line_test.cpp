// fwpack's command line: numbers, help, usage errors and exit statuses, and
// one run of the built binary itself.
#include <sys/wait.h>

#include <cstdlib>

#include "tests/tools/fwpack_test_support.h"
#include "tools/fwpack/help_text.h"
#include "tools/fwpack/number_text.h"

namespace fw::fwpack::test {
namespace {

// Tests the fwpack command line at three levels: ParseNumber directly, Run through RunFwpack with
// its streams captured in memory, and the built executable run through the shell. The number cases
// pin the accepted forms (decimal, 0x or 0X hex, a leading minus) and the range checks. Help and
// usage tests compare output with UsageLine, so help text and error paths share one usage line per
// command. Bad arguments must exit with kExitUsage, print nothing to standard output and create
// nothing; the binary test finds the executable through FWUPGRADE_BIN_DIR and checks real exit
// statuses and redirected streams.
TEST(fwpack_numbers, DecimalOrHexWithinRange) {
    const struct {
        const char* text;
        int64_t min, max;
        std::optional<int64_t> want;
    } cases[] = {
        {"0", 0, 255, 0},
        {"255", 0, 255, 255},
        {"256", 0, 255, std::nullopt},
        {"0x1F", 0, 255, 31},
        {"0Xff", 0, 255, 255},
        {"0x100", 0, 255, std::nullopt},
        {"-128", -128, 127, -128},
        {"-0x80", -128, 127, -128},
        {"-129", -128, 127, std::nullopt},
        {"-1", 0, 255, std::nullopt},
        {"0xFFFFFFFF", 0, 0xFFFFFFFF, 0xFFFFFFFF},
        {"99999999999999999999999", 0, 0xFFFFFFFF, std::nullopt},
        {"", 0, 255, std::nullopt},
        {"0x", 0, 255, std::nullopt},
        {"-", -128, 127, std::nullopt},
        {"12a", 0, 255, std::nullopt},
        {" 1", 0, 255, std::nullopt},
        {"+1", 0, 255, std::nullopt},
    };
    // std::nullopt marks a refusal, whether from syntax, a sign or space the parser does not take,
    // or a value outside min and max; for example 0x100 is 256, one above 255, and -129 is one
    // below -128.
    for (const auto& c : cases)
        EXPECT_EQ(ParseNumber(c.text, c.min, c.max), c.want) << '"' << c.text << '"';
}

TEST(fwpack_help, EveryCommandExplainsItself) {
    RunResult general = RunFwpack({"--help"});
    EXPECT_EQ(general.status, kExitOk);
    // Each command must appear in the general help after two spaces, and its own help must exit ok
    // with an empty error stream.
    for (const char* command : {"settings", "message", "advice", "build", "pack", "list"}) {
        SCOPED_TRACE(command);
        EXPECT_NE(general.out.find(std::string("  ") + command), std::string::npos);
        RunResult help = RunFwpack({command, "--help"});
        EXPECT_EQ(help.status, kExitOk);
        EXPECT_EQ(help.err, "");
        // A command's help must begin with its usage line, and 'help COMMAND' must print exactly
        // the same text.
        EXPECT_EQ(help.out.rfind(UsageLine(command) + "\n", 0), 0u) << help.out;
        EXPECT_EQ(RunFwpack({"help", command}).out, help.out);
    }
}

class fwpack_bad_arguments : public TempFolder {};

// Messages are matched as substrings, so each case names only the part that identifies its error.
TEST_F(fwpack_bad_arguments, GiveStatusTwoAndAUsageLine) {
    const std::string f = At("f");
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{}, "no command"},
        {{"frobnicate"}, "unknown command \"frobnicate\""},
        {{"settings"}, "missing -o"},
        {{"settings", "-o"}, "-o needs a value"},
        {{"settings", "-o", ""}, "-o: an empty file name"},
        {{"settings", "-o", f, "--bogus", "1"}, "unknown option --bogus"},
        {{"settings", "-o", f, "stray"}, "unexpected argument \"stray\""},
        {{"settings", "-o", f, "--flags", "256"}, "--flags: \"256\" is not a number from 0 to 255"},
        {{"settings", "-o", f, "--flags", "1", "--flags", "2"}, "--flags given twice"},
        {{"settings", "-o", f, "--timeout", "-129"}, "--timeout: \"-129\" is not a number"},
        {{"settings", "-o", f, "--operation", "fetch"}, "--operation: \"fetch\" is not get"},
        {{"settings", "-o", f, "--rom-start", "0"}, "need --operation get"},
        {{"settings", "-o", f, "--operation", "get", "--rom-length", "lots"},
         "--rom-length: \"lots\" is not a 32-bit number"},
        {{"message", "-o", f, "--name", "n", "--caption", "c"}, "missing --text"},
        {{"message", "-o", f, "--name", "n", "--text", f, "--steady=1"}, "--steady takes no value"},
        {{"advice", "-o", f, "--text", f}, "missing --id"},
        {{"advice", "-o", f, "--id", "tftp.noack", "--text", f},
         "--id: unknown advice id \"tftp.noack\""},
        {{"advice", "-o", f, "--id", "tftp.no_ack", "--text", f, "--rom-id", ""},
         "--rom-id: a ROM ID of 1 to 15 characters"},
        {{"build", "-o", f, "--add", "1:a:" + f}, "missing --exe"},
        {{"build", "--exe", f, "-o", f}, "missing --add"},
        {{"pack", "-o", f, "--add", "1:a"}, "expected ATTR:NAME:PATH"},
        {{"pack", "-o", f, "--add", "1:a:"}, "no file to read for a"},
        {{"pack", "-o", f, "--add", "0x10000:a:" + f}, "\"0x10000\" is not a 16-bit number"},
        {{"pack", "-o", f, "--add", "1::" + f}, "an empty file name"},
        {{"pack", "-o", f, "--add", "1:" + std::string(32, 'n') + ":" + f},
         "name longer than 31 characters"},
        {{"pack", "-o", f, "--add", "1:a/b:" + f}, "a file name with a folder"},
        {{"pack", "-o", f, "--add", "1:a:" + f, "--add", "0x0100:a.tmp:" + f},
         "two records extract to the same file a.tmp"},
        {{"list"}, "list takes one file"},
        {{"list", f, f}, "list takes one file"},
    };
    // Every case gets the same checks: usage status, empty standard output, the 'fwpack: ' prefix,
    // its message, and a usage line after a newline.
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        RunResult r = RunFwpack(c.args);
        EXPECT_EQ(r.status, kExitUsage);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("fwpack: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("\nusage: fwpack "), std::string::npos) << r.err;
    }
    // Every case is refused before writing: the folder stays empty though f and every -o path lie
    // inside it.
    EXPECT_TRUE(Entries().empty());
}

// 64 records exceed the limit of 63 named in the message; dropping the last --add pair leaves 63,
// which must pack.
TEST_F(fwpack_bad_arguments, TooManyRecordsForTheProgramsTable) {
    WriteFile(At("f"), {1});
    std::vector<std::string> args{"pack", "-o", At("p")};
    // Each record has its own name, r0 to r63, so only the count and not a repeated name can cause
    // the refusal.
    for (int i = 0; i < 64; ++i)
        args.insert(args.end(), {"--add", "1:r" + std::to_string(i) + ":" + At("f")});
    RunResult r = RunFwpack(args);
    EXPECT_EQ(r.status, kExitUsage);
    EXPECT_NE(r.err.find("more than 63 records"), std::string::npos) << r.err;
    // Removes the last '--add' and its value, leaving 63 records.
    args.resize(args.size() - 2);
    EXPECT_EQ(RunFwpack(args).status, kExitOk);
}

// The built program, through its real main: status, streams and output.
class fwpack_binary : public TempFolder {
  protected:
    // std::system returns a wait status; WIFEXITED and WEXITSTATUS turn it into the exit code, and
    // -1 is returned when the shell did not exit normally.
    int Shell(const std::string& command) {
        int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST_F(fwpack_binary, RunsCommandsAndReportsStatus) {
    // Without this variable the test stops here instead of running a wrong path.
    const char* binDir = std::getenv("FWUPGRADE_BIN_DIR");
    ASSERT_NE(binDir, nullptr);
    const std::string fwpack = std::string(binDir) + "/fwpack";
    // Built by appends: GCC 12 at -O2 gives a false -Wrestrict for "'" + string.
    std::string in = "'";
    // The folder path is single-quoted for the shell, and the trailing slash lets each file name
    // follow directly.
    in.append(dir_.string()).append("'/");

    // Flags 0x19 and method order 2 go into a settings file, which is packed as control.cfg at
    // attribute 0x1000 and then listed; the listing must show the method order.
    EXPECT_EQ(Shell(fwpack + " settings -o " + in + "c.cfg --flags 0x19 --method-order 2"), 0);
    EXPECT_EQ(Shell(fwpack + " pack -o " + in + "p --add 0x1000:control.cfg:" + in + "c.cfg"), 0);
    // Both streams go to files, so the test can check that list writes its report to one and
    // nothing to the other.
    EXPECT_EQ(Shell(fwpack + " list " + in + "p >" + in + "out 2>" + in + "err"), 0);
    const std::vector<uint8_t> out = ReadFile(dir_ / "out");
    EXPECT_NE(std::string(out.begin(), out.end()).find("    MethodOrder: 2\n"), std::string::npos);
    EXPECT_TRUE(ReadFile(dir_ / "err").empty());

    // A pack without --add is a usage error, so the real main must exit 2 and write exactly the
    // message and the usage line to standard error.
    EXPECT_EQ(Shell(fwpack + " pack -o " + in + "q 2>" + in + "err"), 2);
    const std::vector<uint8_t> err = ReadFile(dir_ / "err");
    EXPECT_EQ(std::string(err.begin(), err.end()),
              "fwpack: missing --add\n" + UsageLine("pack") + "\n");
}

}  // namespace
}  // namespace fw::fwpack::test
