// The run's temp folder is removed through the descriptors taken when it
// was made: a link put at its path (a shared temp root without the sticky
// bit) leads the removal nowhere else, whether the run ends or a signal
// ends it.
#include "platform/temp_dir.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fw {
namespace {

namespace fs = std::filesystem;

class TempDirSwap : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/fw-tempdir-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        fs::create_directory(root_ / "victim");
        std::ofstream(root_ / "victim" / "keep") << "not the run's";
    }
    void TearDown() override { fs::remove_all(root_); }

    // Moves the run's folder aside and puts a link to the victim at its path.
    void Swap(const TempDir& dir) {
        std::ofstream(dir.path() + "/extracted") << "the run's";
        fs::rename(dir.path(), root_ / "moved");
        fs::create_directory_symlink(root_ / "victim", dir.path());
    }
    bool VictimIntact() const { return fs::exists(root_ / "victim" / "keep"); }

    fs::path root_;
};

TEST_F(TempDirSwap, TheEndOfTheRunRemovesOnlyItsOwnFiles) {
    std::string error;
    auto dir = TempDir::Create(root_.string(), &error);
    ASSERT_TRUE(dir) << error;
    const std::string path = dir->path();
    Swap(*dir);
    dir.reset();
    EXPECT_TRUE(VictimIntact());
    EXPECT_TRUE(fs::is_symlink(path)) << "not ours to remove";
    EXPECT_FALSE(fs::exists(root_ / "moved" / "extracted")) << "ours, left behind";
}

TEST_F(TempDirSwap, ASignalRemovesOnlyItsOwnFiles) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string error;
        auto dir = TempDir::Create(root_.string(), &error);
        if (!dir) _exit(10);
        Swap(*dir);
        dir->removeOnSignals();
        kill(getpid(), SIGTERM);
        _exit(11);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_TRUE(VictimIntact());
    EXPECT_FALSE(fs::exists(root_ / "moved" / "extracted")) << "ours, left behind";
}

TEST(TempDir, IsPrivateAndGoneAfterTheRun) {
    std::string error;
    auto dir = TempDir::Create("/tmp", &error);
    ASSERT_TRUE(dir) << error;
    const std::string path = dir->path();
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::ofstream(path + "/a") << "x";
    dir.reset();
    EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace fw
