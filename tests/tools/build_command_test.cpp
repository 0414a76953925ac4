// `fwpack build` on programs that already carry a package, good or damaged,
// and the promise that a failed build leaves nothing behind.
#include <sys/stat.h>

#include <algorithm>

#include "package/package_format.h"
#include "tests/tools/fwpack_test_support.h"
#include "tools/fwpack/strip_program.h"

namespace fw::fwpack::test {
namespace {

// Drives `fwpack build`, and in one case `pack`, on files in a temporary folder, with a fixed
// 4096-byte pattern as the program part. SetUp writes two input files, and BuildArgs and
// NewPackage describe the same two records, so a good build is checked by comparing the output
// with the program part followed by NewPackage. Failure cases preset the output and then check
// that its bytes and the folder listing are unchanged. One test reads this test binary from
// /proc/self/exe to check ELF stripping, and the StripProgram test calls the stripping routine
// directly with tools that are absent, fail or are not asked for.
const std::vector<uint8_t> kProgramPart = Pattern(4096, 0x42);

class fwpack_build : public TempFolder {
  protected:
    void SetUp() override {
        TempFolder::SetUp();
        // These contents match the records NewPackage builds, so output with the right bytes
        // proves each --add file was read.
        WriteFile(At("new.bin"), Pattern(1000, 1));
        WriteFile(At("extra.bin"), Pattern(10, 2));
    }
    // Names and attributes here must agree with NewPackage; each --add value has the form
    // ATTR:NAME:PATH.
    std::vector<std::string> BuildArgs(const std::string& exe, const std::string& out) {
        return {"build",
                "--exe",
                At(exe),
                "-o",
                At(out),
                "--add",
                "0x080D:new.bin:" + At("new.bin"),
                "--add",
                "0x0100:extra.bin:" + At("extra.bin")};
    }
    std::vector<uint8_t> NewPackage() {
        return Package(
            {{"new.bin", 0x080D, Pattern(1000, 1)}, {"extra.bin", 0x0100, Pattern(10, 2)}});
    }
};

TEST_F(fwpack_build, ReplacesThePackageAProgramCarries) {
    // The old package differs in names, sizes and attributes, so any of it left in the output
    // would break the equality check below.
    const std::vector<uint8_t> old =
        Package({{"control.cfg", 0x1000, Pattern(224, 7)}, {"old.bin", 0x080D, Pattern(5000, 8)}});
    WriteFile(At("fwupgrade"), Concat(kProgramPart, old));
    // Unusual permission bits show that the output takes the program's mode and not a default one.
    chmod(At("fwupgrade").c_str(), 0751);

    RunResult r = RunFwpack(BuildArgs("fwupgrade", "out"));
    ASSERT_EQ(r.status, kExitOk) << r.err;
    EXPECT_EQ(ReadFile(At("out")), Concat(kProgramPart, NewPackage()));
    struct stat st {};
    ASSERT_EQ(stat(At("out").c_str(), &st), 0);
    // The 07777 mask drops the file type bits and keeps permissions with setuid, setgid and sticky
    // bits.
    EXPECT_EQ(st.st_mode & 07777, 0751u);

    // Building over the program itself works the same way.
    r = RunFwpack(BuildArgs("out", "out"));
    ASSERT_EQ(r.status, kExitOk) << r.err;
    EXPECT_EQ(ReadFile(At("out")), Concat(kProgramPart, NewPackage()));
    // The listing shows no temporary file left behind by either build.
    EXPECT_EQ(Entries(), (std::vector<std::string>{"extra.bin", "fwupgrade", "new.bin", "out"}));
}

TEST_F(fwpack_build, FailureLeavesTheOutputAsItWas) {
    std::vector<uint8_t> damaged = Concat(kProgramPart, Package({{"a", 1, Pattern(100, 1)}}));
    // size - 18 + 3 points 3 bytes into the last 18 bytes, the one-record trailer; writing 0x7F
    // there damages the package so build must refuse it.
    damaged[damaged.size() - 18 + 3] = 0x7F;  // P, the first of the one-record trailer
    // A recognisable earlier output, so every failure case can prove the file was left untouched.
    const std::vector<uint8_t> previous = Pattern(77, 5);
    const struct {
        const char* what;
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {"damaged package", BuildArgs("damaged", "out"), "carries a damaged package"},
        {"missing program", BuildArgs("absent", "out"), "absent"},
        {"missing input",
         {"build", "--exe", At("plain"), "-o", At("out"), "--add", "1:x:" + At("absent.bin")},
         "absent.bin"},
        {"folder as input",
         {"pack", "-o", At("out"), "--add", "1:x:" + dir_.string()},
         "not a regular file"},
    };
    // The table only refers to paths; these two files are written here, while 'absent' and
    // 'absent.bin' are never created.
    WriteFile(At("damaged"), damaged);
    WriteFile(At("plain"), kProgramPart);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Rewritten on each round so one case cannot hide a change made by another.
        WriteFile(At("out"), previous);
        RunResult r = RunFwpack(c.args);
        EXPECT_EQ(r.status, kExitFailure);
        // rfind from position 0 checks that the error starts with the tool's prefix.
        EXPECT_EQ(r.err.rfind("fwpack: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        EXPECT_EQ(ReadFile(At("out")), previous);
        // The folder must hold exactly the setup inputs, the two files written above and 'out', so
        // no temporary or partial file remains.
        EXPECT_EQ(Entries(),
                  (std::vector<std::string>{"damaged", "extra.bin", "new.bin", "out", "plain"}));
    }
}

TEST_F(fwpack_build, OutputThatCannotBeReplacedLeavesNoTemporaryFile) {
    // The new file is written in full before the rename into place fails.
    fs::create_directory(At("out"));
    // The file inside lets the test check afterwards that the folder and its contents survive the
    // failed build.
    WriteFile(At("out/keep"), {1});
    WriteFile(At("plain"), kProgramPart);
    RunResult r = RunFwpack(BuildArgs("plain", "out"));
    EXPECT_EQ(r.status, kExitFailure);
    EXPECT_EQ(r.err.rfind("fwpack: cannot replace " + At("out"), 0), 0u) << r.err;
    // Only the inputs and the untouched folder remain, so the fully written new file was removed
    // after the rename failed.
    EXPECT_EQ(Entries(), (std::vector<std::string>{"extra.bin", "new.bin", "out", "plain"}));
    EXPECT_EQ(ReadFile(At("out/keep")), std::vector<uint8_t>{1});
}

// True when text occurs in bytes as one contiguous run, found with std::search.
bool Holds(const std::vector<uint8_t>& bytes, const std::string& text) {
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

// An ELF program goes in stripped (strip would otherwise be tempting, and
// it drops an appended package); --no-strip keeps it byte for byte.
TEST_F(fwpack_build, AnElfProgramGoesInStripped) {
    const std::vector<uint8_t> program = ReadFile("/proc/self/exe");  // built with symbols
    // The section's name, made at run time: as one literal it would be in
    // this program's data, stripped or not.
    const std::string symtab = std::string(".sym") + "tab";
    // Without a symbol table in the test binary, the check that stripping removed it would prove
    // nothing.
    ASSERT_TRUE(Holds(program, symtab));
    WriteFile(At("fwupgrade"), program);

    RunResult r = RunFwpack(BuildArgs("fwupgrade", "out"));
    ASSERT_EQ(r.status, kExitOk) << r.err;
    const std::vector<uint8_t> out = ReadFile(At("out"));
    const std::vector<uint8_t> package = NewPackage();
    ASSERT_GT(out.size(), package.size());
    // Everything before the package is the program part as it went into the output.
    const std::vector<uint8_t> part(out.begin(), out.end() - package.size());
    EXPECT_TRUE(std::equal(package.begin(), package.end(), out.end() - package.size()));
    // Stripping must shrink the program while keeping the ELF magic at its start.
    EXPECT_LT(part.size(), program.size());
    EXPECT_EQ(std::vector<uint8_t>(part.begin(), part.begin() + 4),
              (std::vector<uint8_t>{0x7F, 'E', 'L', 'F'}));
    EXPECT_FALSE(Holds(part, symtab));

    std::vector<std::string> args = BuildArgs("fwupgrade", "kept");
    args.push_back("--no-strip");
    r = RunFwpack(args);
    ASSERT_EQ(r.status, kExitOk) << r.err;
    // With --no-strip the output is the unchanged program followed by the same package.
    EXPECT_EQ(ReadFile(At("kept")), Concat(program, package));
}

// StripProgram is called directly with the name of the strip tool to run; the first case passes
// 'false' because a non-ELF input is expected not to ask for stripping at all.
TEST(StripProgram, WhatGoesInWhenStripCannotDoIt) {
    const std::vector<uint8_t> notElf = Pattern(100, 9);
    std::vector<uint8_t> brokenElf(64, 0xAB);  // the ELF magic, then nothing an ELF file holds
    brokenElf[0] = 0x7F;
    brokenElf[1] = 'E';
    brokenElf[2] = 'L';
    brokenElf[3] = 'F';
    const struct {
        const char* what;
        std::vector<uint8_t> program;
        std::string tool;
        bool asItWas, error, note;
    } cases[] = {
        {"not an ELF file: as it was, strip not asked", notElf, "false", true, false, false},
        {"no strip tool: as it was, with a note", brokenElf, "/nonexistent/strip", true, false,
         true},
        {"strip fails: nothing", brokenElf, "strip", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const StrippedProgram s = StripProgram(Bytes(c.program), c.tool);
        // Three outcomes are checked separately: unchanged bytes, an error and a note; in the
        // failing strip case the bytes must differ from the input and an error must be set.
        EXPECT_EQ(s.bytes == c.program, c.asItWas);
        EXPECT_EQ(!s.error.empty(), c.error) << s.error;
        EXPECT_EQ(!s.note.empty(), c.note) << s.note;
    }
}

}  // namespace
}  // namespace fw::fwpack::test
