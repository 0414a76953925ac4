// What is checked before anything is sent to a router: images that cannot be
// read or are too large for the method, found with the system's reason.
#include "engine/preflight.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <memory>

#include "package/package_format.h"
#include "platform/temp_dir.h"
#include "tftp/tftp_wire.h"

namespace fw {
namespace {

TEST(Preflight, ImageProblems) {
    const std::string p = "/images/fw.bin";
    const std::string head = "Upgrade file cannot be sent : " + p + " : ";
    struct Case {
        const char* what;
        FileFacts facts;
        int64_t limit;
        std::string line;
    };
    const Case cases[] = {
        {"readable and small", {0, false, true, 1000}, 1000, ""},
        {"missing", {ENOENT, false, true, 0}, 1000, head + "No such file or directory"},
        {"unreadable", {EACCES, false, true, 10}, 1000, head + "Permission denied"},
        {"folder", {0, true, false, 4096}, 1000, head + "a folder, not a file"},
        {"device", {0, false, false, 0}, 1000, head + "not a regular file"},
        {"one byte too many",
         {0, false, true, 1001},
         1000,
         head + "1001 bytes, more than the 1000 this method can send"},
    };
    for (const Case& c : cases) EXPECT_EQ(ImageProblem(p, c.facts, c.limit), c.line) << c.what;

    EXPECT_EQ(ImageSizeLimit(1), kTftpMaxImageSize);
    EXPECT_EQ(ImageSizeLimit(2), INT32_MAX - 147);
    EXPECT_EQ(ImageSizeLimit(133), INT32_MAX - 147);
    EXPECT_EQ(ImageSizeLimit(3), INT32_MAX);
}

TEST(Preflight, TheFirstImageThatCannotBeSent) {
    std::string error;
    auto dir = TempDir::Create(TempRootFromEnvironment(), &error);
    ASSERT_TRUE(dir) << error;
    const std::string good = dir->path() + "/good.bin", big = dir->path() + "/big.bin";
    std::ofstream(good) << "image";
    { std::ofstream create(big); }
    ASSERT_EQ(::truncate(big.c_str(), kTftpMaxImageSize + 1), 0);  // sparse: no disk used
    EXPECT_EQ(LookAt(good).size, 5);
    EXPECT_EQ(LookAt(dir->path()).folder, true);
    EXPECT_EQ(LookAt(dir->path() + "/none").error, ENOENT);

    const uint16_t image = ATTR_UPGRADE | ATTR_TFTP_CHECK | ATTR_NORMAL_CHECK | ATTR_DEFAULT;
    PackageTable table;
    table.add(dir->path() + "/settings-missing", ATTR_SETTINGS, 1);            // not an image
    table.add(dir->path() + "/note-missing", ATTR_MESSAGE | ATTR_UPGRADE, 1);  // a message
    table.add(good, image, 1);
    EXPECT_EQ(PreflightImages(table, 1), "");
    table.add(big, image, 1);
    EXPECT_EQ(PreflightImages(table, 1),
              "Upgrade file cannot be sent : " + big + " : " +
                  std::to_string(kTftpMaxImageSize + 1) + " bytes, more than the " +
                  std::to_string(kTftpMaxImageSize) + " this method can send");
    EXPECT_EQ(PreflightImages(table, 2), "");  // HTTP takes it
    table.add(dir->path(), image, 1);
    EXPECT_EQ(PreflightImages(table, 3),
              "Upgrade file cannot be sent : " + dir->path() + " : a folder, not a file");
}

}  // namespace
}  // namespace fw
