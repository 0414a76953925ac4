// The run's temp folder is removed through the descriptors taken when it
// was made: a link put at its path (a shared temp root without the sticky
// bit) leads the removal nowhere else, whether the run ends or a signal
// ends it. What a killed run left is removed by a later run's start, and
// only that.
#include "platform/temp_dir.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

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

// A run in a child process: it makes its folder, puts a file in it, tells
// its path and waits until it is killed or told to end.
struct ChildRun {
    pid_t pid = -1;
    int told = -1;  // closing it ends the run
    std::string path;

    explicit ChildRun(const std::string& root) {
        int path[2], end[2];
        if (pipe(path) != 0 || pipe(end) != 0) return;
        pid = fork();
        if (pid == 0) {
            close(path[0]);
            close(end[1]);
            std::string error;
            auto dir = TempDir::Create(root, &error);
            if (!dir) _exit(10);
            std::ofstream(dir->path() + "/settings") << "a password";
            (void)!write(path[1], dir->path().c_str(), dir->path().size());
            close(path[1]);
            char c;
            (void)!read(end[0], &c, 1);
            dir.reset();
            _exit(0);
        }
        close(path[1]);
        close(end[0]);
        told = end[1];
        char buf[4096];
        ssize_t n;
        while ((n = read(path[0], buf, sizeof buf)) > 0) this->path.append(buf, size_t(n));
        close(path[0]);
    }
    int end(int signal = 0) {
        if (signal) kill(pid, signal);
        close(told);
        int status = 0;
        waitpid(pid, &status, 0);
        return status;
    }
};

TEST_F(TempDirSwap, AStartRemovesWhatKilledRunsLeftAndNothingElse) {
    ChildRun killed(root_.string()), live(root_.string());
    ASSERT_FALSE(killed.path.empty() || live.path.empty());
    killed.end(SIGKILL);
    ASSERT_TRUE(fs::exists(killed.path + "/settings"));
    fs::create_directory(killed.path + "/inner");  // removed to any depth
    std::ofstream(killed.path + "/inner/image") << "bytes";
    // Near misses: another name, a link to a folder, a folder others may
    // read (not made by a run), an unlocked folder of another user.
    fs::create_directory(root_ / "fwupgrade-1234567");
    fs::create_directory(root_ / "fwupgrade-Public");
    fs::permissions(root_ / "fwupgrade-Public", fs::perms(0755));
    fs::create_directory(root_ / "fwupgrade_ABCDEF");
    fs::create_directory_symlink(root_ / "victim", root_ / "fwupgrade-Link01");
    const bool asRoot = geteuid() == 0;
    if (asRoot) {
        fs::create_directory(root_ / "fwupgrade-Other1");
        ASSERT_EQ(chown((root_ / "fwupgrade-Other1").c_str(), 4242, 4242), 0);
    }

    EXPECT_EQ(RemoveStaleTempDirs(root_.string()), 1);
    EXPECT_FALSE(fs::exists(fs::symlink_status(killed.path)));
    EXPECT_TRUE(fs::exists(live.path + "/settings")) << "a live run's folder";
    EXPECT_TRUE(fs::exists(root_ / "fwupgrade-1234567"));
    EXPECT_TRUE(fs::exists(root_ / "fwupgrade_ABCDEF"));
    EXPECT_TRUE(fs::exists(root_ / "fwupgrade-Public"));
    EXPECT_TRUE(fs::is_symlink(root_ / "fwupgrade-Link01"));
    EXPECT_TRUE(VictimIntact());
    if (asRoot) {
        EXPECT_TRUE(fs::exists(root_ / "fwupgrade-Other1"));
    }

    const int status = live.end();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(fs::exists(live.path));
}

// A run that clears stale folders while another makes its own never takes
// the new one for stale: the new one is locked, or made again.
TEST_F(TempDirSwap, ANewFolderIsNeverTakenForStale) {
    std::atomic<bool> done{false};
    std::thread sweeper([&] {
        while (!done) RemoveStaleTempDirs(root_.string());
    });
    int lost = 0;
    for (int i = 0; i < 300; ++i) {
        std::string error;
        auto dir = TempDir::Create(root_.string(), &error);
        if (!dir) {
            ADD_FAILURE() << error;
            break;
        }
        std::ofstream(dir->path() + "/file") << "x";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the sweeper's turn
        if (!fs::exists(dir->path() + "/file")) ++lost;
    }
    done = true;
    sweeper.join();
    EXPECT_EQ(lost, 0);
}

}  // namespace
}  // namespace fw
