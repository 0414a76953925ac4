// The ROM read-back against the simulated router on loopback: what goes on
// the wire, what lands in the file, and the texts of its failures.
#include "http/get_rom.h"

#include <gtest/gtest.h>

#include <fstream>

#include "http/rom_request.h"
#include "platform/recording_seams.h"
#include "platform/temp_dir.h"
#include "tests/http/sim_router.h"
#include "tools/routersim/http/http_pages.h"

namespace fw {
namespace {

using test::SimRouter;

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

std::string Rom(uint32_t start, size_t count) {
    std::string s(count, '\0');
    sim::FillRom(start, reinterpret_cast<uint8_t*>(s.data()), count);
    return s;
}

class GetRomTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        dir_ = TempDir::Create(TempRootFromEnvironment(), &error);
        ASSERT_TRUE(dir_) << error;
        path_ = dir_->path() + "/rom.bin";
    }
    int32_t Get(uint16_t port, const std::string& password, int32_t start, int32_t count) {
        THttpTool client;
        const int32_t r = GetRom(client, log_, status_, progress_, "127.0.0.1", port, path_,
                                 password, start, count);
        lastError_ = client.LastError;
        return r;
    }
    std::unique_ptr<TempDir> dir_;
    std::string path_;
    RecordingLog log_;
    RecordingStatus status_;
    RecordingProgress progress_;
    std::string lastError_;
};

TEST_F(GetRomTest, ReadsTheRangeIntoTheFile) {
    sim::RouterConfig config;
    config.password = "";
    sim::HttpSimOptions options;
    options.romSize = 200000;
    SimRouter router(options, config);
    std::ofstream(path_) << "earlier";

    ASSERT_EQ(Get(router.port(), "", 0, 65536), 1) << lastError_;
    const std::string sent = router.Request(0);
    const RomRequest want = BuildRomRequest(0, 65536, "");
    EXPECT_EQ(sent, std::string(want.begin(), want.end()));
    EXPECT_EQ(ReadFile(path_), Rom(0, 65536));
    EXPECT_EQ(ReadFile(path_ + ".BAK"), "earlier");
    EXPECT_EQ(lastError_, "Get ROM file success");
    EXPECT_EQ(log_.lines, std::vector<std::string>{"Get ROM file success in file : " + path_});
    EXPECT_EQ(status_.texts, std::vector<std::string>{"Connecting to router"});
    EXPECT_EQ(progress_.max, 65536);
    EXPECT_EQ(progress_.position, 65536);

    // A range that runs past the ROM's end: the bar's maximum stays what was
    // asked for, the file holds what came.
    ASSERT_EQ(Get(router.port(), "", 150000, 100000), 1) << lastError_;
    EXPECT_EQ(ReadFile(path_), Rom(150000, 50000));
    EXPECT_EQ(progress_.max, 100000);
    EXPECT_EQ(ReadFile(path_ + ".BAK"), "earlier");  // the first backup is kept
}

TEST_F(GetRomTest, Failures) {
    SimRouter router;  // password "admin"
    EXPECT_EQ(Get(router.port(), "Admin", 0, 100), -1);
    EXPECT_EQ(lastError_, "Read Data error!");
    EXPECT_EQ(log_.lines.back(), "Read Data error!");

    const uint16_t closed = test::ClosedPort();
    status_.texts.clear();
    EXPECT_EQ(Get(closed, "admin", 0, 100), -1);
    const std::string refused =
        "Failed to connect socket to IP : 127.0.0.1 and port : " + std::to_string(closed);
    EXPECT_EQ(lastError_, refused);
    EXPECT_EQ(log_.lines.back(), refused);
    EXPECT_EQ(status_.texts, std::vector<std::string>{"Connect to router failure"});

    path_ = dir_->path() + "/missing/rom.bin";
    EXPECT_EQ(Get(router.port(), "admin", 0, 100), -1);
    EXPECT_EQ(lastError_, "ROM file create error");
    EXPECT_EQ(log_.lines.back(), "ROM file create error");
}

}  // namespace
}  // namespace fw
