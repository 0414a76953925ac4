// The ROM read-back against the simulated router on loopback: what goes on
// the wire, what lands in the file, and the texts of its failures.
#include "http/get_rom.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>

#include "http/rom_request.h"
#include "platform/recording_seams.h"
#include "platform/temp_dir.h"
#include "tests/http/sim_router.h"
#include "tools/routersim/http/http_pages.h"

namespace fw {
namespace {

using test::SimRouter;

// Reads the whole file as binary; a path that cannot be opened gives an empty string, which the
// case tables rely on to mean "absent".
std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// Builds the bytes the simulator serves for [start, start + count) with the same sim::FillRom, so
// comparing a file with this checks the range byte for byte, offset included.
std::string Rom(uint32_t start, size_t count) {
    std::string s(count, '\0');
    sim::FillRom(start, reinterpret_cast<uint8_t*>(s.data()), count);
    return s;
}

class GetRomTest : public ::testing::Test {
  protected:
    // Each test gets a fresh temporary folder, so rom.bin, its .BAK and its .partial never carry
    // over from another test.
    void SetUp() override {
        std::string error;
        dir_ = TempDir::Create(TempRootFromEnvironment(), &error);
        ASSERT_TRUE(dir_) << error;
        path_ = dir_->path() + "/rom.bin";
    }
    // Runs one read-back over loopback, with the given limits or with GetRom's own overload when
    // none are given. It keeps the result's text in lastError_ and returns the status. The
    // recorders are members, so their contents pile up across calls within a test unless a test
    // clears them.
    TransportStatus Get(uint16_t port, const std::string& password, uint32_t start, uint32_t count,
                        const NetLimits* limits = nullptr) {
        // The braces follow RomJob's field order: address, password, start, count, output path,
        // port.
        const RomJob job{"127.0.0.1", password, start, count, path_, port};
        // The fifth member of Report is left empty.
        const Report report{log_, status_, progress_, dialogs_, {}};
        const TransportResult r = limits ? GetRom(job, report, *limits) : GetRom(job, report);
        lastError_ = r.lastError;
        return r.status;
    }
    // access() follows symbolic links, so a dangling link counts as absent here.
    bool Exists(const std::string& path) const { return ::access(path.c_str(), F_OK) == 0; }
    std::unique_ptr<TempDir> dir_;
    std::string path_;
    RecordingLog log_;
    RecordingStatus status_;
    RecordingProgress progress_;
    RecordingDialogs dialogs_;
    std::string lastError_;
};

TEST_F(GetRomTest, ReadsTheRangeIntoTheFile) {
    sim::RouterConfig config;
    config.password = "";
    sim::HttpSimOptions options;
    options.romSize = 200000;
    SimRouter router(options, config);
    // Something already at the output path, so the read's backup can be checked below.
    std::ofstream(path_) << "earlier";

    // 65536 bytes from offset 0 lie wholly inside the 200000-byte ROM, so the read completes.
    ASSERT_EQ(Get(router.port(), "", 0, 65536), TransportStatus::Ok) << lastError_;
    // The bytes the router got on its first connection must be exactly the request built with the
    // empty password.
    const std::string sent = router.Request(0);
    const RomRequest want = BuildRomRequest(0, 65536, "");
    EXPECT_EQ(sent, std::string(want.begin(), want.end()));
    EXPECT_EQ(ReadFile(path_), Rom(0, 65536));
    EXPECT_EQ(ReadFile(path_ + ".BAK"), "earlier");
    EXPECT_EQ(lastError_, "Get ROM file success");
    EXPECT_EQ(log_.lines, std::vector<std::string>{"Get ROM file success in file : " + path_});
    EXPECT_EQ(status_.texts, std::vector<std::string>{"Connecting to router"});
    // A complete read leaves the progress maximum and position both at the count asked.
    EXPECT_EQ(progress_.max, 65536);
    EXPECT_EQ(progress_.position, 65536);

    // A range that runs past the ROM's end is short: a failure, and the
    // complete file of the first read stays as it is.
    ASSERT_EQ(Get(router.port(), "", 150000, 100000), TransportStatus::ShortData);
    // Worked number: 150000 + 100000 = 250000 runs 50000 past the 200000-byte ROM, so only 200000
    // - 150000 = 50000 bytes come.
    EXPECT_EQ(lastError_, "ROM data short: 50000 of 100000 bytes");
    EXPECT_EQ(ReadFile(path_), Rom(0, 65536));
    // What did come is kept beside the file, not in it.
    EXPECT_EQ(ReadFile(path_ + ".partial"), Rom(150000, 50000));
    // The progress maximum follows the new count even though the read fails.
    EXPECT_EQ(progress_.max, 100000);
    EXPECT_EQ(ReadFile(path_ + ".BAK"), "earlier");  // the first backup is kept
}

// Routers that do not send what was asked: nothing that looks like a
// complete backup is left, and the log says what happened.
TEST_F(GetRomTest, RoutersThatSendTooLittleOrTooMuch) {
    // One kind of misbehaving router, with everything the read must leave behind.
    struct Case {
        const char* name;
        std::function<void(sim::HttpSimOptions&)> fault;
        TransportStatus status;
        std::string lastError;
        std::vector<std::string> log;
        std::string file;     // what rom.bin holds ("" = absent)
        std::string partial;  // what rom.bin.partial holds ("" = absent)
    };
    // The log line that names the kept partial file, common to both cases.
    const std::string kept = "Partial ROM data kept in file : " + path_ + ".partial";
    const Case cases[] = {
        {"1,000 bytes, then a reset",
         [](sim::HttpSimOptions& o) { o.romResetAfter = 1000; },
         TransportStatus::ShortData,
         "ROM data short: 1000 of 65536 bytes",
         {"ROM data short: 1000 of 65536 bytes", kept},
         "",
         Rom(0, 1000)},
        // The reading stops at the length asked, and the read fails.
        {"no end to the data",
         [](sim::HttpSimOptions& o) { o.romEndless = true; },
         TransportStatus::Failed,
         "ROM data longer than asked: at least 65537 bytes came, 65536 asked",
         {"ROM data longer than asked: at least 65537 bytes came, 65536 asked", kept},
         "",
         Rom(0, 65536)},
    };
    // The output path stays the same across cases, so both files are unlinked first; each case
    // then starts with neither present.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(path_.c_str());
        ::unlink((path_ + ".partial").c_str());
        // Only the log is cleared, because only the log is compared whole.
        log_.lines.clear();
        sim::HttpSimOptions options;
        c.fault(options);
        SimRouter router(options);
        // A router built without a config expects "admin" (see Failures).
        EXPECT_EQ(Get(router.port(), "admin", 0, 65536), c.status);
        EXPECT_EQ(lastError_, c.lastError);
        EXPECT_EQ(log_.lines, c.log);
        // Checked apart from the contents, because ReadFile cannot tell an empty file from a
        // missing one.
        EXPECT_EQ(Exists(path_), !c.file.empty());
        EXPECT_EQ(ReadFile(path_), c.file);
        EXPECT_EQ(Exists(path_ + ".partial"), !c.partial.empty());
        EXPECT_EQ(ReadFile(path_ + ".partial"), c.partial);
    }
}

// The simulator sends its data slowly, so a one-second bound on the whole read runs out before
// 65536 bytes come.
TEST_F(GetRomTest, ATricklingRouterMeetsTheWholeReadBound) {
    sim::HttpSimOptions options;
    options.romTrickleMs = 100;
    SimRouter router(options);
    NetLimits limits;
    limits.total = std::chrono::seconds(1);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Get(router.port(), "admin", 0, 65536, &limits), TransportStatus::Failed);
    const auto took = std::chrono::steady_clock::now() - t0;
    // Three seconds leaves room over the one-second bound while still catching a read that ignores
    // it.
    EXPECT_LT(took, std::chrono::seconds(3));
    EXPECT_EQ(lastError_, "Router reply not complete within 1 second in receive data.");
    ASSERT_GE(log_.lines.size(), 2u);
    // The timeout is logged first, then the short-data line for whatever came; rfind(..., 0) == 0
    // tests that the line starts with the prefix.
    EXPECT_EQ(log_.lines[0], lastError_);
    EXPECT_EQ(log_.lines[1].rfind("ROM data short: ", 0), 0u) << log_.lines[1];
    // A timed-out read leaves no rom.bin.
    EXPECT_FALSE(Exists(path_));
    // The bound grows with the length asked for.
    EXPECT_EQ(RomReadLimits(65536).total, std::chrono::seconds(62));
    EXPECT_EQ(RomReadLimits(16u << 20).total, std::chrono::seconds(60 + 512));
}

TEST_F(GetRomTest, Failures) {
    SimRouter router;  // password "admin"
    // The password differs from "admin" only in case, and the router turns it away.
    EXPECT_EQ(Get(router.port(), "Admin", 0, 100), TransportStatus::Failed);
    EXPECT_EQ(lastError_, "Read Data error!");
    EXPECT_EQ(log_.lines.back(), "Read Data error!");
    // A refused read creates no output file.
    EXPECT_FALSE(Exists(path_));

    const uint16_t closed = test::ClosedPort();
    // Cleared so that only the connect failure's status text is compared.
    status_.texts.clear();
    EXPECT_EQ(Get(closed, "admin", 0, 100), TransportStatus::Failed);
    const std::string refused =
        "Failed to connect socket to IP : 127.0.0.1 and port : " + std::to_string(closed);
    EXPECT_EQ(lastError_, refused);
    EXPECT_EQ(log_.lines.back(), refused);
    EXPECT_EQ(status_.texts, std::vector<std::string>{"Connect to router failure"});
}

// An output path that cannot take the data is found before the router is
// asked for anything; what is at the path is left alone.
TEST_F(GetRomTest, OutputPathsRefusedBeforeAnythingIsSent) {
    SimRouter router;
    const std::string folder = dir_->path() + "/folder";
    const std::string target = dir_->path() + "/target";
    // Four kinds of output path that cannot take the data: a folder, a link to a file, a link to
    // nothing, and a file in a folder that does not exist.
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    // The link's target has contents that must survive the attempt.
    std::ofstream(target) << "keep";
    ASSERT_EQ(::symlink(target.c_str(), (dir_->path() + "/link").c_str()), 0);
    ASSERT_EQ(::symlink((dir_->path() + "/nowhere").c_str(), (dir_->path() + "/dangling").c_str()),
              0);
    const std::pair<std::string, std::string> cases[] = {
        {folder, folder + " is a folder"},
        {dir_->path() + "/link", dir_->path() + "/link is a symbolic link (not followed)"},
        {dir_->path() + "/dangling", dir_->path() + "/dangling is a symbolic link (not followed)"},
        {dir_->path() + "/missing/rom.bin", "cannot create a file beside " + dir_->path() +
                                                "/missing/rom.bin : No such file or "
                                                "directory"},
    };
    // path_ is changed per case, so Get writes to the case's path; the router is shared.
    for (const auto& [path, reason] : cases) {
        SCOPED_TRACE(path);
        path_ = path;
        log_.lines.clear();
        EXPECT_EQ(Get(router.port(), "admin", 0, 100), TransportStatus::Failed);
        EXPECT_EQ(lastError_, "ROM file create error");
        // The specific reason is logged before the common error text.
        EXPECT_EQ(log_.lines, (std::vector<std::string>{reason, "ROM file create error"}));
    }
    // No case opened even one connection, so each path was refused before the router was reached.
    EXPECT_EQ(router->connections(), 0);
    // The file behind the link still holds what it held before.
    EXPECT_EQ(ReadFile(target), "keep");
    // Nothing was created through the dangling link.
    EXPECT_FALSE(Exists(dir_->path() + "/nowhere"));
    // No backup was made of the folder.
    EXPECT_FALSE(Exists(folder + ".BAK"));
}

}  // namespace
}  // namespace fw
