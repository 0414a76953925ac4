// `fwpack build` on programs that already carry a package, good or damaged,
// and the promise that a failed build leaves nothing behind.
#include <sys/stat.h>

#include "package/package_format.h"
#include "tests/tools/fwpack_test_support.h"

namespace fw::fwpack::test {
namespace {

const std::vector<uint8_t> kProgramPart = Pattern(4096, 0x42);

class fwpack_build : public TempFolder {
  protected:
    void SetUp() override {
        TempFolder::SetUp();
        WriteFile(At("new.bin"), Pattern(1000, 1));
        WriteFile(At("extra.bin"), Pattern(10, 2));
    }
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
    const std::vector<uint8_t> old =
        Package({{"control.cfg", 0x1000, Pattern(224, 7)}, {"old.bin", 0x080D, Pattern(5000, 8)}});
    WriteFile(At("fwupgrade"), Concat(kProgramPart, old));
    chmod(At("fwupgrade").c_str(), 0751);

    RunResult r = RunFwpack(BuildArgs("fwupgrade", "out"));
    ASSERT_EQ(r.status, kExitOk) << r.err;
    EXPECT_EQ(ReadFile(At("out")), Concat(kProgramPart, NewPackage()));
    struct stat st {};
    ASSERT_EQ(stat(At("out").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0751u);

    // Building over the program itself works the same way.
    r = RunFwpack(BuildArgs("out", "out"));
    ASSERT_EQ(r.status, kExitOk) << r.err;
    EXPECT_EQ(ReadFile(At("out")), Concat(kProgramPart, NewPackage()));
    EXPECT_EQ(Entries(), (std::vector<std::string>{"extra.bin", "fwupgrade", "new.bin", "out"}));
}

TEST_F(fwpack_build, FailureLeavesTheOutputAsItWas) {
    std::vector<uint8_t> damaged = Concat(kProgramPart, Package({{"a", 1, Pattern(100, 1)}}));
    damaged[damaged.size() - 18 + 3] = 0x7F;  // P, the first of the one-record trailer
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
    WriteFile(At("damaged"), damaged);
    WriteFile(At("plain"), kProgramPart);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(At("out"), previous);
        RunResult r = RunFwpack(c.args);
        EXPECT_EQ(r.status, kExitFailure);
        EXPECT_EQ(r.err.rfind("fwpack: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        EXPECT_EQ(ReadFile(At("out")), previous);
        EXPECT_EQ(Entries(),
                  (std::vector<std::string>{"damaged", "extra.bin", "new.bin", "out", "plain"}));
    }
}

TEST_F(fwpack_build, OutputThatCannotBeReplacedLeavesNoTemporaryFile) {
    // The new file is written in full before the rename into place fails.
    fs::create_directory(At("out"));
    WriteFile(At("out/keep"), {1});
    WriteFile(At("plain"), kProgramPart);
    RunResult r = RunFwpack(BuildArgs("plain", "out"));
    EXPECT_EQ(r.status, kExitFailure);
    EXPECT_EQ(r.err.rfind("fwpack: cannot replace " + At("out"), 0), 0u) << r.err;
    EXPECT_EQ(Entries(), (std::vector<std::string>{"extra.bin", "new.bin", "out", "plain"}));
    EXPECT_EQ(ReadFile(At("out/keep")), std::vector<uint8_t>{1});
}

}  // namespace
}  // namespace fw::fwpack::test
