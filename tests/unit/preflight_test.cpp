// What is checked before anything is sent to a router: images that cannot be
// read or are too large for the method, found with the system's reason.
#include "engine/preflight.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>

#include "engine/run_settings.h"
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

class PreflightImagesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        dir_ = TempDir::Create(TempRootFromEnvironment(), &error);
        ASSERT_TRUE(dir_) << error;
    }
    // A row whose file holds `size` bytes (sparse: no disk used); no file for -1.
    std::string Add(const std::string& name, uint16_t attribute, int64_t size = 5) {
        const std::string path = dir_->path() + "/" + name;
        if (size >= 0) {
            { std::ofstream create(path); }
            EXPECT_EQ(::truncate(path.c_str(), size), 0);
        }
        table_.add(path, attribute, 1);
        return path;
    }
    std::optional<PreflightFailure> Check(UpgradeMethod method, const std::string& romId = "ZEPH",
                                          bool interactive = false) {
        return PreflightImages(table_, romId, method, interactive, tftp_);
    }
    std::unique_ptr<TempDir> dir_;
    PackageTable table_;
    TftpOptions tftp_;  // what the run asks of TFTP
};

constexpr uint16_t kTftpImage = ATTR_UPGRADE | ATTR_TFTP_CHECK | ATTR_DEFAULT;
constexpr uint16_t kNormalImage = ATTR_UPGRADE | ATTR_NORMAL_CHECK | ATTR_DEFAULT;
constexpr uint16_t kEveryMethod = kTftpImage | ATTR_NORMAL_CHECK;

// Only the images the method will send are checked, each against that
// method's limit: an HTTP-only image too large for TFTP does not stop a
// recovery, and images for another ROM ID or standing aside are not looked at.
TEST_F(PreflightImagesTest, ChecksWhatTheMethodWillSend) {
    Add("settings-missing", ATTR_SETTINGS, -1);            // not an image
    Add("note-missing", ATTR_MESSAGE | kEveryMethod, -1);  // a message
    Add("recovery.bin", kTftpImage);
    const std::string big = Add("web-40MiB.bin", kNormalImage, int64_t{40} << 20);
    Add("OTHER-missing.bin", ATTR_UPGRADE | ATTR_ROMID_CHECK | ATTR_TFTP_CHECK, -1);
    for (UpgradeMethod m : {UpgradeMethod::Tftp, UpgradeMethod::Http, UpgradeMethod::Ftp,
                            UpgradeMethod::HttpAfterFtp}) {
        const auto f = Check(m);
        EXPECT_FALSE(f) << static_cast<int>(m) << ": " << f->lines[0];
    }
    // The same 40 MiB as a TFTP image is refused with the TFTP limit.
    table_.Entries[3].Attribute = kEveryMethod;
    const auto tooLarge = Check(UpgradeMethod::Tftp);
    ASSERT_TRUE(tooLarge);
    EXPECT_EQ(tooLarge->lines[0], "Upgrade file cannot be sent : " + big + " : " +
                                      std::to_string(int64_t{40} << 20) + " bytes, more than the " +
                                      std::to_string(kTftpMaxImageSize) +
                                      " this method can send in blocks of 512 bytes; "
                                      "--tftp-blksize 641 or more lets it fit");
    EXPECT_FALSE(Check(UpgradeMethod::Http));
    // The router's ROM ID picks the model image, missing here.
    const auto other = Check(UpgradeMethod::Http, "other");
    EXPECT_FALSE(other) << "HTTP does not send a TFTP-only image";
    table_.Entries[3].Attribute = kNormalImage;
    const auto otherTftp = Check(UpgradeMethod::Tftp, "other");
    ASSERT_TRUE(otherTftp);
    EXPECT_EQ(otherTftp->lines[0], "Upgrade file cannot be sent : " + table_.Entries[4].Path +
                                       " : " + std::strerror(ENOENT));
    // No method found: nothing will be sent, nothing to check.
    EXPECT_FALSE(Check(UpgradeMethod::Unknown, "other"));
}

// TFTP's limit is 65,535 blocks of the block size asked for (65,534 of 512
// bytes in the plain transfer, whose last ACK could never match): checked
// before the run, with the block size that would carry the image.
TEST_F(PreflightImagesTest, TftpImagesNeedBlocksToCarryThem) {
    const std::string path = Add("recovery.bin", kTftpImage);
    const std::string head = "Upgrade file cannot be sent : " + path + " : ";
    struct Case {
        const char* what;
        int blockSize;  // --tftp-blksize; 0: not asked
        int retries;    // --tftp-retries; -1: not asked
        int64_t size;
        std::string line;  // "" when the image fits
    };
    const int64_t plain = 65534 * 512 - 1;
    const Case cases[] = {
        {"plain, at the limit", 0, -1, plain, ""},
        {"plain, one byte over", 0, -1, plain + 1,
         head + "33553408 bytes, more than the 33553407 this method can send in blocks of 512 "
                "bytes; --tftp-blksize 512 or more lets it fit"},
        {"resends only: 65,535 blocks of 512", 0, 5, 65535 * 512 - 1, ""},
        {"resends only, one byte over", 0, 5, 65535 * 512,
         head + "33553920 bytes, more than the 33553919 this method can send in blocks of 512 "
                "bytes; --tftp-blksize 513 or more lets it fit"},
        {"40 MiB in blocks of 1024", 1024, -1, int64_t{40} << 20, ""},
        {"blocks of 1024, at the limit", 1024, -1, 65535 * 1024 - 1, ""},
        {"blocks of 1024, one byte over", 1024, -1, 65535 * 1024,
         head + "67107840 bytes, more than the 67107839 this method can send in blocks of 1024 "
                "bytes; --tftp-blksize 1025 or more lets it fit"},
        {"past 2 GiB: no block size helps", 65464, -1, int64_t{3} << 30,
         head + "3221225472 bytes, more than the 2147483647 this method can send in blocks of "
                "65464 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(::truncate(path.c_str(), c.size), 0);
        tftp_ = {};
        tftp_.blockSize = c.blockSize;
        tftp_.retries = c.retries;
        const auto f = Check(UpgradeMethod::Tftp);
        EXPECT_EQ(f ? f->lines[0] : "", c.line);
        if (f) {
            EXPECT_EQ(f->lines.back(), "Recover process not be accept for router.");
        }
        // HTTP sends the same image whatever TFTP would ask.
        table_.Entries[0].Attribute = kEveryMethod;
        EXPECT_EQ(bool(Check(UpgradeMethod::Http)), c.size > ImageSizeLimit(2));
        table_.Entries[0].Attribute = kTftpImage;
    }
}

TEST_F(PreflightImagesTest, ADefaultImageStandingAsideIsNotChecked) {
    Add("ZEPH0001.bin", ATTR_UPGRADE | ATTR_ROMID_CHECK | ATTR_NORMAL_CHECK);
    Add("default-missing.bin", ATTR_UPGRADE | ATTR_ROMID_CHECK | ATTR_DEFAULT | ATTR_NORMAL_CHECK,
        -1);
    EXPECT_FALSE(Check(UpgradeMethod::Http, "ZEPH"));
    EXPECT_TRUE(Check(UpgradeMethod::Http, "ABCD")) << "the default stands in: it is sent";
}

// Each method says it in its own words, after the line with the reason.
TEST_F(PreflightImagesTest, EachMethodsOwnTexts) {
    const std::string none = Add("none.bin", kEveryMethod, -1);
    const std::string why = "Upgrade file cannot be sent : " + none + " : " + std::strerror(ENOENT);
    struct Case {
        const char* name;
        UpgradeMethod method;
        bool interactive;
        std::vector<std::string> lines;
        std::string status, text, caption;
        Buttons buttons;
        Icon icon;
    };
    const Case cases[] = {
        {"TFTP",
         UpgradeMethod::Tftp,
         true,
         {why, "File Open Error! " + none, "Recover process not be accept for router."},
         "",
         "Incorrect upgrade file. Please check again!",
         "Warning",
         Buttons::Yes,
         Icon::Warning},
        {"TFTP unattended",
         UpgradeMethod::Tftp,
         false,
         {why, "File Open Error! " + none, "Recover process not be accept for router."},
         "",
         "Upgrade Not Success, Please Run Again !",
         "Upgrade Failure",
         Buttons::Ok,
         Icon::None},
        {"HTTP",
         UpgradeMethod::Http,
         false,
         {why, "File Seek error : " + none},
         "File Seek error : " + none,
         "File Seek error : " + none,
         "Failure",
         Buttons::Ok,
         Icon::None},
        {"FTP",
         UpgradeMethod::Ftp,
         true,
         {why},
         "",
         "Upgrade File Error",
         "Authentication Failed",
         Buttons::Ok,
         Icon::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto f = Check(c.method, "ZEPH", c.interactive);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->lines, c.lines);
        EXPECT_EQ(f->status, c.status);
        EXPECT_EQ(f->boxText, c.text);
        EXPECT_EQ(f->boxCaption, c.caption);
        EXPECT_EQ(f->buttons, c.buttons);
        EXPECT_EQ(f->icon, c.icon);
    }
}

// The method order replaces Select's method before the check, as it does
// before the run; a router in recovery mode keeps TFTP.
TEST(Preflight, MethodAfterOrder) {
    const struct {
        UpgradeMethod selected;
        bool first;
        MethodOrder order;
        UpgradeMethod want;
    } cases[] = {
        {UpgradeMethod::Http, false, MethodOrder::Default, UpgradeMethod::Http},
        {UpgradeMethod::Http, true, MethodOrder::TftpFirst, UpgradeMethod::Tftp},
        {UpgradeMethod::Http, true, MethodOrder::FtpFirst, UpgradeMethod::Ftp},
        {UpgradeMethod::Ftp, true, MethodOrder::HttpFirst, UpgradeMethod::Http},
        {UpgradeMethod::Tftp, true, MethodOrder::FtpFirst, UpgradeMethod::Tftp},
        {UpgradeMethod::Unknown, true, MethodOrder::HttpFirst, UpgradeMethod::Http},
    };
    for (const auto& c : cases) {
        RunSettings run;
        run.Method = c.selected;
        run.MethodFirst = c.first;
        run.Order = c.order;
        EXPECT_EQ(MethodAfterOrder(run), c.want) << static_cast<int>(c.selected);
    }
}

}  // namespace
}  // namespace fw
