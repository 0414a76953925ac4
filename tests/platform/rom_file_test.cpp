// ROM files: complete data only ever appears under the output name, what is
// at that name is never followed or replaced by mistake, and a broken read
// leaves nothing that looks like a backup.
#include "platform/rom_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "platform/fatal_signals.h"
#include "platform/temp_dir.h"

namespace fw {
namespace {

class RomFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        dir_ = TempDir::Create(TempRootFromEnvironment(), &error);
        ASSERT_TRUE(dir_) << error;
    }
    std::string at(const std::string& name) const { return dir_->path() + "/" + name; }
    static void put(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string get(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::set<std::string> names() const {
        std::set<std::string> out;
        DIR* d = ::opendir(dir_->path().c_str());
        while (dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") out.insert(n);
        }
        ::closedir(d);
        return out;
    }
    std::unique_ptr<TempDir> dir_;
};

TEST_F(RomFileTest, RefusesWhatIsAtThePathAndLeavesItAlone) {
    ASSERT_EQ(::mkdir(at("folder").c_str(), 0755), 0);
    put(at("target"), "keep");
    ASSERT_EQ(::symlink(at("target").c_str(), at("link").c_str()), 0);
    ASSERT_EQ(::symlink(at("nowhere").c_str(), at("dangling").c_str()), 0);
    struct Case {
        std::string name;
        std::string reason;
    };
    const Case cases[] = {
        {"folder", "is a folder"},
        {"link", "is a symbolic link (not followed)"},
        {"dangling", "is a symbolic link (not followed)"},
        {"missing/rom.bin", "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(RomOutputProblem(at(c.name)).find(c.reason), std::string::npos)
            << RomOutputProblem(at(c.name));
        RomFile file;
        EXPECT_FALSE(file.open(at(c.name), RomFile::Existing::KeepBackup));
        EXPECT_NE(file.error().find(c.reason), std::string::npos) << file.error();
    }
    EXPECT_EQ(get(at("target")), "keep");
    EXPECT_EQ(names(), (std::set<std::string>{"folder", "target", "link", "dangling"}));
    EXPECT_EQ(RomOutputProblem(at("new.bin")), "");
    EXPECT_EQ(names().count("new.bin"), 0u);
}

TEST_F(RomFileTest, DataAppearsUnderTheNameOnlyOnCommit) {
    struct Case {
        RomFile::Existing existing;
        bool namedOnly;  // a file system without unnamed files
        std::set<std::string> during;
        std::set<std::string> after;
        std::string bak;
    };
    const Case cases[] = {
        {RomFile::Existing::KeepBackup, false, {"rom.bin"}, {"rom.bin", "rom.bin.BAK"}, "old"},
        {RomFile::Existing::Replace, false, {"rom.bin"}, {"rom.bin"}, ""},
        {RomFile::Existing::KeepBackup,
         true,
         {"rom.bin", "rom.bin.partial"},
         {"rom.bin", "rom.bin.BAK"},
         "old"},
        {RomFile::Existing::Replace, true, {"rom.bin", "rom.bin.partial"}, {"rom.bin"}, ""},
    };
    for (const Case& c : cases) {
        RomFile::UseNamedFilesOnly(c.namedOnly);
        ::unlink(at("rom.bin.BAK").c_str());
        put(at("rom.bin"), "old");
        RomFile file;
        ASSERT_TRUE(file.open(at("rom.bin"), c.existing)) << file.error();
        ASSERT_TRUE(file.write("new ", 4));
        ASSERT_TRUE(file.write("data", 4));
        EXPECT_EQ(get(at("rom.bin")), "old");  // nothing replaced while data comes in
        EXPECT_EQ(names(), c.during);
        ASSERT_TRUE(file.commit()) << file.error();
        EXPECT_EQ(get(at("rom.bin")), "new data");
        EXPECT_EQ(names(), c.after);
        if (!c.bak.empty()) {
            EXPECT_EQ(get(at("rom.bin.BAK")), c.bak);
        }
    }
    RomFile::UseNamedFilesOnly(false);
}

TEST_F(RomFileTest, AbortKeepsPartialDataUnderAnUnmistakableName) {
    put(at("rom.bin"), "old");
    {
        RomFile file;
        ASSERT_TRUE(file.open(at("rom.bin"), RomFile::Existing::KeepBackup));
        ASSERT_TRUE(file.write("part", 4));
        EXPECT_EQ(file.abort(), at("rom.bin.partial"));
    }
    EXPECT_EQ(get(at("rom.bin")), "old");
    EXPECT_EQ(get(at("rom.bin.partial")), "part");
    EXPECT_EQ(names(), (std::set<std::string>{"rom.bin", "rom.bin.partial"}));
    {
        // Nothing arrived: nothing is kept. Dropped without a call aborts too.
        RomFile empty;
        ASSERT_TRUE(empty.open(at("other.bin"), RomFile::Existing::Replace));
        EXPECT_EQ(empty.abort(), "");
        RomFile dropped;
        ASSERT_TRUE(dropped.open(at("dropped.bin"), RomFile::Existing::Replace));
        ASSERT_TRUE(dropped.write("x", 1));
    }
    EXPECT_EQ(names(),
              (std::set<std::string>{"rom.bin", "rom.bin.partial", "dropped.bin.partial"}));
}

TEST_F(RomFileTest, ALinkPlantedDuringTheReadIsNotFollowed) {
    put(at("target"), "keep");
    RomFile file;
    ASSERT_TRUE(file.open(at("rom.bin"), RomFile::Existing::Replace));
    ASSERT_TRUE(file.write("data", 4));
    ASSERT_EQ(::symlink(at("target").c_str(), at("rom.bin").c_str()), 0);
    EXPECT_FALSE(file.commit());
    EXPECT_NE(file.error().find("symbolic link"), std::string::npos);
    EXPECT_EQ(get(at("target")), "keep");
    EXPECT_EQ(get(file.tempPath()), "data");
}

// A ROM read in a child process: an older file at the path, the data in
// chunks as it would come from a router, then the commit. The child says
// when it starts; the parent ends it at a random point after that.
class RomFileSignalTest : public RomFileTest {
  protected:
    // In memory where there is such a folder: the fsync of each commit would
    // make the hundred reads take seconds on a disk.
    void SetUp() override {
        std::string error;
        dir_ = TempDir::Create(::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp", &error);
        ASSERT_TRUE(dir_) << error;
    }
    static constexpr int kChunks = 24;
    static std::string Chunk(int i) { return std::string(1024, static_cast<char>('a' + i % 26)); }
    static std::string Complete() {
        std::string all;
        for (int i = 0; i < kChunks; ++i) all += Chunk(i);
        return all;
    }

    // Starts the read; returns the child once it is about to open the file.
    pid_t StartRead() {
        int ready[2];
        if (::pipe(ready) != 0) return -1;
        std::fflush(nullptr);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(ready[0]);
            InstallFatalSignalHandler();  // the program's, as a run has it
            (void)!::write(ready[1], "r", 1);
            RomFile file;
            if (!file.open(at("rom.bin"), RomFile::Existing::KeepBackup)) _exit(2);
            for (int i = 0; i < kChunks; ++i) {
                const std::string chunk = Chunk(i);
                if (!file.write(chunk.data(), chunk.size())) _exit(3);
                ::usleep(300);
            }
            _exit(file.commit() ? 0 : 4);
        }
        ::close(ready[1]);
        char r;
        const bool started = ::read(ready[0], &r, 1) == 1;
        ::close(ready[0]);
        return started ? child : -1;
    }

    // What may be left: the old file or the complete new one at the path
    // (never nothing), the old one as .BAK, a prefix of the data as .partial.
    void ExpectOnlyWholeNames(const std::string& when) {
        const std::set<std::string> allowed = {"rom.bin", "rom.bin.BAK", "rom.bin.partial"};
        for (const std::string& n : names()) {
            EXPECT_TRUE(allowed.count(n)) << n << " " << when;
        }
        const std::string now = get(at("rom.bin"));
        EXPECT_TRUE(now == "old" || now == Complete()) << now.size() << " bytes " << when;
        if (names().count("rom.bin.BAK")) {
            EXPECT_EQ(get(at("rom.bin.BAK")), "old") << when;
        }
        if (names().count("rom.bin.partial")) {
            const std::string part = get(at("rom.bin.partial"));
            EXPECT_EQ(Complete().compare(0, part.size(), part), 0) << when;
        }
        EXPECT_TRUE(now == "old" || names().count("rom.bin.BAK"))
            << "the old file is gone " << when;
    }
};

TEST_F(RomFileSignalTest, NoSignalAtAnyPointLeavesAStrayOrHalfNamedFile) {
    // How long a read takes here, so the points spread over all of it.
    put(at("rom.bin"), "old");
    const auto start = std::chrono::steady_clock::now();
    const pid_t calibration = StartRead();
    ASSERT_GT(calibration, 0);
    int status = 0;
    ::waitpid(calibration, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<long> point(0, span.count() * 5 / 4);
    int oldKept = 0, newDone = 0;
    for (const bool namedOnly : {false, true}) {
        RomFile::UseNamedFilesOnly(namedOnly);
        for (const int sig : {SIGTERM, SIGKILL}) {
            for (int i = 0; i < 15; ++i) {  // 60 points in all
                for (const char* n : {"rom.bin", "rom.bin.BAK", "rom.bin.partial"})
                    ::unlink(at(n).c_str());
                put(at("rom.bin"), "old");
                const long at_us = point(random);
                const pid_t child = StartRead();
                ASSERT_GT(child, 0);
                ::usleep(static_cast<useconds_t>(at_us));
                ::kill(child, sig);
                ::waitpid(child, &status, 0);
                const std::string when = std::string(namedOnly ? "named, " : "unnamed, ") +
                                         strsignal(sig) + " after " + std::to_string(at_us) + " us";
                ExpectOnlyWholeNames(when);
                (get(at("rom.bin")) == "old" ? oldKept : newDone)++;
            }
        }
    }
    RomFile::UseNamedFilesOnly(false);
    // The points fell both before and after the commit.
    EXPECT_GT(oldKept, 0);
    EXPECT_GT(newDone, 0);
}

}  // namespace
}  // namespace fw
