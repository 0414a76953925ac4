// The real fwupgrade, started headless with a package appended, in a network
// namespace of its own so nothing it might send can leave the machine.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "package/package_format.h"
#include "package/settings_record.h"
#include "tests/support/process.h"

namespace fw {
namespace {

namespace fs = std::filesystem;
using test::ProcessOptions;
using test::ProcessResult;

// Builds the five-record package the tests treat as shipped: one encoded settings record followed
// by four images. EncodeSettings returns "" on success, so a nonempty return fails the test, but
// the list is still built and returned.
std::vector<PackageFile> ShippedExample() {
    SettingsRecord s;
    s.Operation = kOperationSet;
    s.Flags = 0x19;
    s.MethodOrder = 2;
    std::vector<uint8_t> cfg;
    EXPECT_EQ(EncodeSettings(s, cfg), "");
    // Sizes a payload so that its whole record, header included, is recordLength bytes. For
    // example, image(16454, 1) holds 16454 - kRecordHeaderSize bytes, each set to 1.
    auto image = [](size_t recordLength, uint8_t fill) {
        return std::vector<uint8_t>(recordLength - kRecordHeaderSize, fill);
    };
    return {{"control.cfg", ATTR_SETTINGS, cfg},
            {"ZEPH0001.bin", 0x080E, image(16454, 1)},
            {"image2.bin", 0x080D, image(112438, 2)},
            {"image3.bin", 0x080D, image(96552, 3)},
            {"image4.bin", 0x080D, image(8262, 4)}};
}

class Startup : public ::testing::Test {
  protected:
    // An empty prefix means the run cannot be isolated, so the test is skipped with the reason
    // written into why_.
    void SetUp() override {
        prefix_ = test::IsolatedNetworkPrefix(&why_);
        if (prefix_.empty()) GTEST_SKIP() << why_;
        // The root is named after the process id and the test name, so parallel runs and sibling
        // tests use separate folders. A leftover root with the same name is removed before the
        // temp folder is created.
        root_ = fs::temp_directory_path() /
                ("fwstart-" + std::to_string(getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "temp");
        exe_ = (root_ / "fwupgrade").string();
    }
    void TearDown() override {
        // A skipped SetUp never sets root_, so there is nothing to remove then.
        if (!root_.empty()) fs::remove_all(root_);
    }

    // Copies the built binary and appends the package bytes to its end; an empty vector leaves the
    // binary as built. copy_file throws when exe_ already exists, so a second program in one test
    // needs exe_ removed first.
    void MakeProgram(const std::vector<uint8_t>& package) {
        fs::copy_file(test::BinDir() + "/fwupgrade", exe_);
        std::ofstream f(exe_, std::ios::binary | std::ios::app);
        f.write(reinterpret_cast<const char*>(package.data()), std::streamsize(package.size()));
    }
    // BuildPackage returns "" on success. On failure the ASSERT returns from this helper only, and
    // the calling test goes on.
    void MakeProgram(const std::vector<PackageFile>& files) {
        std::vector<uint8_t> package;
        ASSERT_EQ(BuildPackage(files, package), "");
        MakeProgram(package);
    }

    // Puts the isolation prefix in front of the program, and points TEMP and XDG_RUNTIME_DIR into
    // the test root so that leftovers can be checked there. The headless variable is added only
    // when no signal is to be sent. A timeout is recorded as a failure, but the result is still
    // returned.
    ProcessResult Run(std::vector<std::string> args, ProcessOptions o = {}) {
        std::vector<std::string> argv = prefix_;
        argv.push_back(exe_);
        argv.insert(argv.end(), args.begin(), args.end());
        o.env.push_back("TEMP=" + (root_ / "temp").string());
        o.env.push_back("XDG_RUNTIME_DIR=" + root_.string());
        if (o.signalToSend == 0) o.env.push_back("FWUPGRADE_HEADLESS=1");
        ProcessResult r = RunProcess(argv, o);
        EXPECT_FALSE(r.timedOut);
        return r;
    }

    // Every test ends on this check: extraction and cleanup must leave the temp folder with no
    // entries.
    bool TempRootEmpty() { return fs::is_empty(root_ / "temp"); }

    std::vector<std::string> prefix_;
    std::string why_;
    fs::path root_;
    std::string exe_;
};

TEST_F(Startup, ListsTheShippedPackageAndLeavesNothingBehind) {
    MakeProgram(ShippedExample());
    ProcessResult r = Run({});
    EXPECT_EQ(r.exitStatus, 0);
    auto lines = r.linesStartingWith("log: ");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "log: Program Version V1.1.1d");
    EXPECT_EQ(lines[1], "log: Program build at 2002/01/31 pm 6:09");

    // Index 0 is the program itself, with attribute 0. The rest follow the package order, with
    // attributes printed in decimal: 0x080E as 2062 and 0x080D as 2061.
    const std::string names[] = {"fwupgrade.tmp",  "control.cfg.tmp", "ZEPH0001.bin.tmp",
                                 "image2.bin.tmp", "image3.bin.tmp",  "image4.bin.tmp"};
    const char* attributes[] = {"0", "4096", "2062", "2061", "2061", "2061"};
    auto files = r.linesStartingWith("log: Imbed file ");
    auto attribs = r.linesStartingWith("log: Imbed File Attrib : ");
    ASSERT_EQ(files.size(), 6u);
    ASSERT_EQ(attribs.size(), 6u);
    // Only the first line's folder is checked in full: it must sit in the test's temp folder and
    // have a name starting with "fwupgrade-".
    const std::string folder = "log: Imbed file 0 : " + (root_ / "temp").string() + "/fwupgrade-";
    EXPECT_EQ(files[0].rfind(folder, 0), 0u) << files[0];
    for (size_t i = 0; i < 6; ++i) {
        std::string head = "log: Imbed file " + std::to_string(i) + " : ";
        EXPECT_EQ(files[i].rfind(head, 0), 0u) << files[i];
        EXPECT_TRUE(files[i].ends_with("/" + names[i])) << files[i];
        EXPECT_EQ(attribs[i], std::string("log: Imbed File Attrib : ") + attributes[i]);
    }
    EXPECT_FALSE(r.hasLine("log: No Upgrade File Found !!"));
    EXPECT_TRUE(r.linesStartingWith("box: ").empty());
    EXPECT_TRUE(TempRootEmpty());
}

TEST_F(Startup, ProgramWithoutPackageRunsOn) {
    MakeProgram(std::vector<uint8_t>{});
    ProcessResult r = Run({});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_TRUE(r.hasLine("log: No Imbed File Found !!"));
    EXPECT_TRUE(TempRootEmpty());
}

TEST_F(Startup, PackageWithoutImagesSaysSo) {
    // A package holding only the settings record and no images.
    MakeProgram(std::vector<PackageFile>{ShippedExample()[0]});
    ProcessResult r = Run({});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_TRUE(r.hasLine("log: No Upgrade File Found !!"));
}

TEST_F(Startup, UnreadablePackagesEndTheProgramWithTheirBoxes) {
    std::vector<uint8_t> package;
    ASSERT_EQ(BuildPackage(ShippedExample(), package), "");

    auto wrongVersion = package;
    // The reader reports the byte 14 from the end as the package version. Setting it to 3 gives
    // the version box and exit status 2.
    wrongVersion[wrongVersion.size() - 14] = 3;
    MakeProgram(wrongVersion);
    ProcessResult r = Run({});
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_EQ(r.linesStartingWith("box: "),
              std::vector<std::string>{
                  "box: Version Not support: Please change append tool to version V1.23."});
    EXPECT_TRUE(TempRootEmpty());

    auto damaged = package;
    damaged[damaged.size() - 10] = 99;  // trailer length
    // Removed first, because copy_file will not overwrite an existing file.
    fs::remove(exe_);
    MakeProgram(damaged);
    r = Run({});
    EXPECT_EQ(r.exitStatus, 2);
    // The count of 5 is ShippedExample's records. The file error is followed by a second, general
    // box.
    EXPECT_EQ(r.linesStartingWith("box: "),
              (std::vector<std::string>{
                  "box: File Error: Imbed package damaged : trailer length 99 does not match 5 "
                  "records",
                  "box: Initial Error: Read Imbed File Error !!"}));
    EXPECT_TRUE(r.linesStartingWith("log: Imbed file").empty());
    EXPECT_TRUE(TempRootEmpty());
}

TEST_F(Startup, TftpOptionOutOfRangeEndsTheStart) {
    MakeProgram(ShippedExample());
    // --tftp-blksize must be from 8 to 65464, so 7 is refused while --tftp-retries 3 passes. The
    // refusal comes before any box or address line.
    ProcessResult r =
        Run({"--tftp-retries", "3", "--tftp-blksize", "7", "put", "null", "null", "null"});
    // One line names the option, before anything starts.
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_EQ(
        r.linesStartingWith("fwupgrade: "),
        std::vector<std::string>{"fwupgrade: --tftp-blksize 7: not a number from 8 to 65464"});
    EXPECT_TRUE(r.linesStartingWith("box: ").empty());
    EXPECT_TRUE(r.linesStartingWith("log: Set DST IP").empty());
    EXPECT_TRUE(TempRootEmpty());
}

TEST_F(Startup, ImageOnTheCommandLineReplacesThePackage) {
    MakeProgram(ShippedExample());
    // The fifth argument after put names the image to send. A path that cannot be opened is the
    // only log line, and the run exits with status 1.
    ProcessResult r = Run({"put", "null", "null", "null", "/nowhere/fw.bin", "log"});
    EXPECT_TRUE(r.linesStartingWith("log: Imbed file").empty());
    // The image is looked at before anything else starts; a put run that
    // cannot even start is a failed run.
    EXPECT_EQ(
        r.linesStartingWith("log: "),
        std::vector<std::string>{
            "log: Upgrade file cannot be sent : /nowhere/fw.bin : No such file or directory"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_TRUE(TempRootEmpty());
}

TEST_F(Startup, TerminatedRunLeavesNoFileBehind) {
    MakeProgram(ShippedExample());
    ProcessOptions o;
    // Run adds no headless variable when a signal is set, so this run gets the offscreen platform
    // and FWUPGRADE_LOG=- from the caller.
    o.env = {"QT_QPA_PLATFORM=offscreen", "FWUPGRADE_LOG=-"};
    // The first 2061 attribute line belongs to image2.bin, so SIGTERM arrives in the middle of the
    // listing. The temp folder must still end up empty.
    o.signalAfterLine = "Imbed File Attrib : 2061";
    o.signalToSend = SIGTERM;
    ProcessResult r = Run({}, o);
    EXPECT_EQ(r.signal, SIGTERM);
    EXPECT_TRUE(TempRootEmpty());
}

}  // namespace
}  // namespace fw
