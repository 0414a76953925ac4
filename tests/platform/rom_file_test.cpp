// ROM files: complete data only ever appears under the output name, what is
// at that name is never followed or replaced by mistake, and a broken read
// leaves nothing that looks like a backup.
#include "platform/rom_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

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
        std::set<std::string> after;
        std::string bak;
    };
    const Case cases[] = {
        {RomFile::Existing::KeepBackup, {"rom.bin", "rom.bin.BAK"}, "old"},
        {RomFile::Existing::Replace, {"rom.bin"}, ""},
    };
    for (const Case& c : cases) {
        ::unlink(at("rom.bin.BAK").c_str());
        put(at("rom.bin"), "old");
        RomFile file;
        ASSERT_TRUE(file.open(at("rom.bin"), c.existing)) << file.error();
        ASSERT_TRUE(file.write("new ", 4));
        ASSERT_TRUE(file.write("data", 4));
        EXPECT_EQ(get(at("rom.bin")), "old");  // nothing replaced while data comes in
        EXPECT_EQ(names().size(), 2u);
        ASSERT_TRUE(file.commit()) << file.error();
        EXPECT_EQ(get(at("rom.bin")), "new data");
        EXPECT_EQ(names(), c.after);
        if (!c.bak.empty()) {
            EXPECT_EQ(get(at("rom.bin.BAK")), c.bak);
        }
    }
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

}  // namespace
}  // namespace fw
