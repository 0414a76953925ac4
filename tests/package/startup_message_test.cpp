// The real fwupgrade, headless, with start-up messages in its package: each
// is shown (or not, by its rule) while the package is read, before start-up
// goes on. Run in a network namespace of its own: the run ends in a search.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "package/message_entry_format.h"
#include "package/package_format.h"
#include "tests/support/process.h"

namespace fw {
namespace {

namespace fs = std::filesystem;

// Wraps one message entry as a package record. skipBoth sets both skip bytes, which start-up needs
// before it will show anything.
PackageFile Message(const std::string& name, uint16_t attribute, bool skipBoth, uint16_t liveTime,
                    const std::string& caption, const std::string& text) {
    MessageEntryFields f;
    f.name = name;
    f.caption = caption;
    f.liveTime = liveTime;
    f.skipInTftp = f.skipInFtp = skipBoth;
    f.backgroundColor = 0x00C0FFFF;
    f.text.assign(text.begin(), text.end());
    PackageFile p{name, attribute, {}};
    EXPECT_EQ(BuildMessageEntry(f, p.data), "");
    return p;
}

TEST(StartupMessage, ShownWhileThePackageIsRead) {
    std::string why;
    // The prefix runs the program in a network namespace of its own. When that is unavailable, the
    // prefix is empty, why says so, and the test skips.
    const std::vector<std::string> prefix = test::IsolatedNetworkPrefix(&why);
    if (prefix.empty()) GTEST_SKIP() << why;
    // The process id keeps concurrent runs apart, and remove_all clears anything left over from a
    // previous run.
    const fs::path root = fs::temp_directory_path() / ("fwmsg-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "temp");
    const std::string exe = (root / "fwupgrade").string();

    const std::string rtf =
        "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}{\\colortbl ;\\red200\\green0\\blue0;}"
        "\\qc\\cf1\\b Firmware 2.0\\b0\\par Do not switch the router off.\\par}";
    const uint16_t shown = ATTR_MESSAGE | ATTR_DEFAULT;
    const uint16_t byName = ATTR_MESSAGE | ATTR_ROMID_CHECK;
    std::vector<uint8_t> package;
    // Only "welcome" (DEFAULT, both skips) and "ZEPH7" (longer than ZEPH) should show.
    // "upgrades-only" has its skip bytes cleared, and a name of exactly "ZEPH" is refused.
    ASSERT_EQ(BuildPackage({Message("welcome", shown, true, 2, "Welcome", rtf),
                            Message("upgrades-only", shown, false, 0, "Later", "not now"),
                            Message("ZEPH", byName, true, 0, "Exact", "not shown"),
                            Message("ZEPH7", byName, true, 0, "Longer", "plain & simple"),
                            {"image.bin", 0x080D, std::vector<uint8_t>(64, 1)}},
                           package),
              "");
    // The package is appended to a copy of the binary, and the copy is what runs.
    fs::copy_file(test::BinDir() + "/fwupgrade", exe);
    std::ofstream(exe, std::ios::binary | std::ios::app)
        .write(reinterpret_cast<const char*>(package.data()), std::streamsize(package.size()));

    std::vector<std::string> argv = prefix;
    argv.push_back(exe);
    test::ProcessOptions o;
    // TEMP and the runtime dir both point inside root, so the run leaves nothing outside it.
    // Headless mode reports on its error stream instead of opening windows.
    o.env = {"TEMP=" + (root / "temp").string(), "XDG_RUNTIME_DIR=" + root.string(),
             "FWUPGRADE_HEADLESS=1"};
    const test::ProcessResult r = test::RunProcess(argv, o);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(
        r.linesStartingWith("message: "),
        (std::vector<std::string>{"message: Welcome: Firmware 2.0\\nDo not switch the router off.",
                                  "message: Longer: plain & simple"}));
    // Shown before start-up went on to list the package.
    size_t lastMessage = 0, firstInventory = 0;
    // firstInventory stays 0 when no inventory line appears, and the comparison below then fails.
    for (size_t i = 0; i < r.errLines.size(); ++i) {
        if (r.errLines[i].rfind("message: ", 0) == 0) lastMessage = i;
        if (!firstInventory && r.errLines[i].rfind("log: Imbed file ", 0) == 0) firstInventory = i;
    }
    EXPECT_LT(lastMessage, firstInventory);
    // Messages are reported as "message:" lines and never as boxes, which would hold up a headless
    // run.
    EXPECT_TRUE(r.linesStartingWith("box: ").empty());
    fs::remove_all(root);
}

}  // namespace
}  // namespace fw
