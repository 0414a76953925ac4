// The HTTP upgrade against the simulated router's upgrade page on loopback:
// the bytes of the POST, the closing marker behind the last image only, the
// router's verdicts, and the failures with their texts.
#include "http/http_upgrade.h"

#include <gtest/gtest.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "package/package_format.h"
#include "platform/recording_seams.h"
#include "platform/temp_dir.h"
#include "platform/unique_fd.h"
#include "tests/http/sim_router.h"

namespace fw {
namespace {

using namespace std::chrono_literals;
using test::SimRouter;
using Lines = std::vector<std::string>;

// The part head that follows the POST head. At 139 bytes, it counts into Content-Length together
// with the images and the 8-byte closing marker: 139 + 8 = 147, so one 1000-byte image gives 1147.
const std::string kPartHead =
    "-----------------123456789\r\n"
    "Content-Disposition: from-data; name=\"FN\"; filename=\"upgrade.bin\" \r\n"
    "Content-Type: application/octet-stream \r\n"
    "\r\n";
// The closing marker sent once, behind the last image.
const std::string kMarker = "\r\n----\r\n";

// The expected request head for a given Content-Length, ending with the part head.
std::string Head(int contentLength) {
    return "POST /upg HTTP/1.0\r\n"
           "User-Agent: Kestrel_Agent\r\n"
           "Connection: Keep-Alive\r\n"
           "Content-Type: multipart/form-data: boundary=-----------------123456789\r\n"
           "Content-Length: " +
           std::to_string(contentLength) + "\r\n\r\n" + kPartHead;
}

// Bytes i * 7 + seed, wrapping modulo 256. Different seeds give different images, so images sent
// out of order or swapped show up in the comparison.
std::string Image(size_t size, int seed) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i * 7 + seed);
    return s;
}

class HttpUpgradeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        dir_ = TempDir::Create(TempRootFromEnvironment(), &error);
        ASSERT_TRUE(dir_) << error;
    }
    // A row of the package table; `bytes` is written to its file unless null.
    std::string AddRow(const std::string& name, uint16_t attribute, const std::string* bytes) {
        // With null bytes no file is written, which gives a row whose file is missing.
        std::string path = dir_->path() + "/" + name;
        if (bytes) std::ofstream(path, std::ios::binary) << *bytes;
        table_.add(path, attribute, 1);
        return path;
    }
    // Runs one upgrade over loopback. The upload's message presentations are recorded in shown_
    // and, when onMessage_ is set, handed its resume. The result is stored in result_ and
    // lastError_.
    TransportStatus Upgrade(uint16_t port, std::chrono::milliseconds pause = 0ms,
                            NetLimits limits = {}) {
        auto present = [this](const MessageFile& m, std::function<void()> resume) {
            // Records the file path and the mode the message was shown in, for example "mode 101".
            shown_.push_back(m.path + " mode " + std::to_string(m.mode));
            if (onMessage_) return onMessage_(std::move(resume));
            resume();  // at once: the worker's wait finds it already come
        };
        UpgradeJob job;
        job.package = table_;
        job.routerAddress = "127.0.0.1";
        job.port = port;
        job.romId = "ZEPH0001";
        // The sixth member sets stopCounter_ to 0, so a test can see whether the upgrade called
        // it.
        Report report{log_, status_, progress_, dialogs_, present, [this] { stopCounter_ = 0; }};
        report.cancelled = &cancelled_;
        // The pause given here is passed on with the limits, for the upgrade to use.
        result_ = HttpUpgrade(job, report, {limits, pause});
        lastError_ = result_.lastError;
        return result_.status;
    }

    std::unique_ptr<TempDir> dir_;
    PackageTable table_;
    // Starts at 77, so a 0 afterwards shows that the upgrade's stop callback ran.
    std::atomic<uint16_t> stopCounter_{77};
    RecordingLog log_;
    RecordingStatus status_;
    RecordingProgress progress_;
    RecordingDialogs dialogs_;
    Lines shown_;
    // Takes a message's resume instead of calling it at once.
    std::function<void(std::function<void()>)> onMessage_;
    // Passed to the upgrade as report.cancelled; the cancel test sets it from another thread.
    std::atomic<bool> cancelled_{false};
    TransportResult result_;
    std::string lastError_;
};

// Section bits; a successful upgrade of an image with them reports the section as "C" (see
// OneImageOf1000Bytes).
constexpr uint16_t kSection3 = 0x0030;

TEST_F(HttpUpgradeTest, OneImageOf1000Bytes) {
    SimRouter router;
    const std::string image = Image(1000, 1);
    const std::string path = AddRow("fw.bin", kUserImageAttribute | kSection3, &image);

    ASSERT_EQ(Upgrade(router.port(), kVerdictPause), TransportStatus::Ok) << lastError_;
    EXPECT_EQ(lastError_, "Upgrade Successfully");
    EXPECT_EQ(result_.filesSent, 1);
    EXPECT_EQ(result_.upgradedSections, "C");
    EXPECT_EQ(stopCounter_, 0);

    // The whole request is head, image and marker, with Content-Length 1000 + 147 = 1147.
    EXPECT_EQ(router.Request(0), Head(1147) + image + kMarker);
    ASSERT_EQ(router->uploads().size(), 1u);
    EXPECT_TRUE(router->uploads()[0].wellFormed);
    // "Send Bin File Length : 1008" counts the last image together with the 8 marker bytes: 1000 +
    // 8.
    EXPECT_EQ(
        log_.lines,
        (Lines{"Upgrade File Length : 1000", "File Count : 1", "i= 0", "File Attribute : 2109",
               "Put Upgrade File without IDCheck >>" + path, "Send end char",
               "Send Bin File Length : 1008", "File Count : 1",
               "Total upgrade file count in HTTP mode: 1", "Upgrade success in New version"}));
    EXPECT_EQ(status_.texts,
              (Lines{"Connecting to router", "Upgrading! Do NOT exit or power off the device.",
                     "Upgrade Success"}));
    // The maximum is the image length, but the position also counts the head's bytes, ending at
    // head size + 1008.
    EXPECT_EQ(progress_.max, 1000);
    EXPECT_EQ(progress_.position, static_cast<int>(Head(1147).size()) + 1008);
}

TEST_F(HttpUpgradeTest, TwoImagesGoBackToBackWithOneMarker) {
    SimRouter router;
    const std::string a = Image(500, 2), b = Image(700, 3), msg = "not an entry";
    AddRow("a.bin", kUserImageAttribute, &a);
    // A message row between the two images; it is not sent to the router.
    const std::string message = AddRow("note.msg", ATTR_MESSAGE | ATTR_DEFAULT, &msg);
    AddRow("b.bin", kUserImageAttribute | kSection3, &b);

    ASSERT_EQ(Upgrade(router.port()), TransportStatus::Ok) << lastError_;
    EXPECT_EQ(result_.filesSent, 2);
    // 500 + 700 + 147 = 1347. The images follow each other with no separator, and the marker comes
    // only after b.
    EXPECT_EQ(router.Request(0), Head(1347) + a + b + kMarker);
    ASSERT_EQ(router->uploads().size(), 1u);
    const std::string both = a + b;
    EXPECT_EQ(router->uploads()[0].images, std::vector<uint8_t>(both.begin(), both.end()));

    // The look-ahead after the first image passes the message quietly; the
    // search that follows shows it once, in the HTTP mode.
    EXPECT_EQ(shown_, Lines{message + " mode 101"});
    // Picks out the send lines in order. The first image is logged as 500 alone; the second is
    // logged as 708, which is 700 plus the marker sent right after "Send end char".
    Lines sends;
    for (const std::string& l : log_.lines)
        if (l == "Send end char" || l.rfind("Send Bin File Length", 0) == 0) sends.push_back(l);
    EXPECT_EQ(sends,
              (Lines{"Send Bin File Length : 500", "Send end char", "Send Bin File Length : 708"}));
}

// Images are streamed from their files piece by piece: sizes on and around
// the pieces' edges arrive byte for byte, with the pre-counted length.
TEST_F(HttpUpgradeTest, LargeImagesArriveByteForByte) {
    SimRouter router;
    // a is 2 * 65536 + 17 = 131089 bytes, b is exactly 65536, and c is empty, so the reads end
    // past, on and before a piece boundary.
    const std::string a = Image(2 * 65536 + 17, 5), b = Image(65536, 6), c = Image(0, 7);
    AddRow("a.bin", kUserImageAttribute, &a);
    AddRow("b.bin", kUserImageAttribute | kSection3, &b);
    AddRow("c.bin", kUserImageAttribute | kSection3, &c);

    ASSERT_EQ(Upgrade(router.port()), TransportStatus::Ok) << lastError_;
    EXPECT_EQ(result_.filesSent, 3);
    const size_t body = a.size() + b.size() + c.size();
    // Compared with == inside EXPECT_TRUE, so a mismatch prints only the size instead of both long
    // strings.
    EXPECT_TRUE(router.Request(0) == Head(static_cast<int>(body) + 147) + a + b + c + kMarker)
        << "the request differs (" << router.Request(0).size() << " bytes)";
    Lines sends;
    for (const std::string& l : log_.lines)
        if (l.rfind("Send Bin File Length", 0) == 0) sends.push_back(l);
    // The empty last image is logged as 8, which is the marker alone.
    EXPECT_EQ(sends, (Lines{"Send Bin File Length : 131089", "Send Bin File Length : 65536",
                            "Send Bin File Length : 8"}));
}

TEST_F(HttpUpgradeTest, RouterVerdicts) {
    const struct {
        const char* reply;
        const char* code;
        char separator;
        // The size the simulator gives its "large" reply. 1463 bytes still succeeds, while 1464
        // fails as a receive error.
        size_t bytes;
        TransportStatus result;
        std::string lastError, log, status;
    } cases[] = {
        {"cas", "8000", ':', 0, TransportStatus::Ok, "Upgrade Successfully",
         "Upgrade success in New version", "Upgrade Success"},
        {"cas", "8001", ':', 0, TransportStatus::ImageRefused, "Upgrade failure",
         "Upgrade failure in New version", "Upgrade failure"},
        {"cas", "8002", ' ', 0, TransportStatus::ImageRefused, "Unallowable upgrade file",
         "Unallowable upgrade file", "Unallowable upgrade file"},
        {"cas", "7777", ':', 0, TransportStatus::ImageRefused, "unknow error code 7777",
         "unknow error code : 7777", "Upgrade failure"},
        {"alert", "", ':', 0, TransportStatus::ImageRefused, "Wrong file",
         "Upgrade failure with no CAS tag", "Upgrade Failure"},
        {"ok", "", ':', 0, TransportStatus::Ok, "Upgrade Successfully",
         "Upgrade Complete in with no CAS tag", "Upgrade Success"},
        {"large", "8000", ':', 1463, TransportStatus::Ok, "Upgrade Successfully",
         "Upgrade success in New version", "Upgrade Success"},
        {"large", "8000", ':', 1464, TransportStatus::Failed, "receive response error in upgrade",
         "receive response error", "Upgrade Failure"},
        {"close", "", ':', 0, TransportStatus::Failed, "receive response error in upgrade",
         "receive response error", "Upgrade Failure"},
        {"404", "", ':', 0, TransportStatus::ImageRefused, "Unexpect receive data",
         "Unexpect NO CGI Found", "Upgrading! Do NOT exit or power off the device."},
        {"quote500", "", ':', 0, TransportStatus::ImageRefused, "Unexpect receive data",
         "Unknow Error in check upgrade result", "Upgrading! Do NOT exit or power off the device."},
    };
    // The same single image is used for every reply kind.
    const std::string image = Image(1000, 4);
    AddRow("fw.bin", kUserImageAttribute, &image);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.reply) + " " + c.code + " " + std::to_string(c.bytes));
        sim::HttpSimOptions o;
        o.upgReply = c.reply;
        o.upgCode = c.code;
        o.upgSeparator = c.separator;
        o.upgReplyBytes = c.bytes;
        SimRouter router(o);
        // Status texts are not cleared. Where the verdict leaves the status unchanged (404,
        // quote500), the last text is the earlier "Upgrading!" one.
        log_.lines.clear();
        EXPECT_EQ(Upgrade(router.port()), c.result);
        EXPECT_EQ(lastError_, c.lastError);
        EXPECT_EQ(log_.lines.back(), c.log);
        EXPECT_EQ(status_.last(), c.status);
    }
}

TEST_F(HttpUpgradeTest, NothingEnabledFailsAfterTheHead) {
    SimRouter router;
    const std::string image = Image(1000, 5);
    // Attributes with no HTTP upload, so nothing is selected for sending.
    AddRow("tftp-only.bin", ATTR_UPGRADE | ATTR_TFTP_CHECK | ATTR_DEFAULT, &image);
    EXPECT_EQ(Upgrade(router.port()), TransportStatus::Failed);
    EXPECT_EQ(lastError_, "HTTP upgrade Failure !");
    EXPECT_EQ(result_.filesSent, 0);
    // The head still goes out, counting no images (147), before the failure.
    EXPECT_EQ(router.Request(0), Head(147));
}

TEST_F(HttpUpgradeTest, Failures) {
    const std::string image = Image(100, 6);
    AddRow("fw.bin", kUserImageAttribute, &image);
    const uint16_t closed = test::ClosedPort();
    EXPECT_EQ(Upgrade(closed), TransportStatus::Failed);
    const std::string refused =
        "Failed to connect socket to IP : 127.0.0.1 and port : " + std::to_string(closed);
    EXPECT_EQ(lastError_, refused);
    // A connect failure logs this one line and nothing else.
    EXPECT_EQ(log_.lines, Lines{refused});
    EXPECT_EQ(status_.texts, Lines{"Connect to router failure"});

    // An image that cannot be measured fails the pre-count with its own text.
    SimRouter router;
    // The row's file is never written, so measuring its length fails.
    const std::string missing = AddRow("gone.bin", kUserImageAttribute, nullptr);
    EXPECT_EQ(Upgrade(router.port()), TransportStatus::Failed);
    EXPECT_EQ(lastError_, "File Seek error : " + missing);
    EXPECT_EQ(log_.lines.back(), "File Seek error : " + missing);
    // The lengths are counted before anything is written, so the failed count leaves the
    // connection without a single byte.
    EXPECT_EQ(router.Request(0), "");  // connected, nothing sent

    // A message file that cannot be opened ends the selection.
    table_.clear();
    AddRow("gone.msg", ATTR_MESSAGE, nullptr);
    AddRow("fw.bin", kUserImageAttribute, &image);
    EXPECT_EQ(Upgrade(router.port()), TransportStatus::Failed);
    EXPECT_EQ(lastError_, "Open upgrade file error !");
}

// The upload waits, without an event loop, while a message it stopped at is
// shown: it goes on once the message's resume comes (from another thread),
// and a cancel through its cancel source ends the wait at once with nothing
// more sent.
TEST_F(HttpUpgradeTest, WaitsForAMessageUntilResumedOrCancelled) {
    const std::string a = Image(500, 2), b = Image(700, 3), msg = "note";
    AddRow("a.bin", kUserImageAttribute, &a);
    AddRow("note.msg", ATTR_MESSAGE | ATTR_DEFAULT, &msg);
    AddRow("b.bin", kUserImageAttribute, &b);
    // Shared by both blocks; each block joins it before the next one assigns it.
    std::thread other;
    // Runs act on another thread after 200 ms.
    const auto later = [&](std::function<void()> act) {
        other = std::thread([act = std::move(act)] {
            std::this_thread::sleep_for(200ms);
            act();
        });
    };
    {
        SimRouter router;
        onMessage_ = [&](std::function<void()> resume) { later(std::move(resume)); };
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(Upgrade(router.port()), TransportStatus::Ok) << lastError_;
        // The upload cannot finish before the resume comes 200 ms later, so the run takes at least
        // that long.
        EXPECT_GE(std::chrono::steady_clock::now() - t0, 200ms);
        other.join();
        EXPECT_EQ(result_.filesSent, 2);
    }
    {
        SimRouter router;
        // A non-blocking eventfd given to the upgrade as its cancel source through
        // limits.cancelFd.
        const UniqueFd cancel(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        NetLimits limits;
        limits.cancelFd = cancel.get();
        // Never resumed: only the cancel ends the wait.
        onMessage_ = [&](std::function<void()>) {
            later([&] {
                // The flag is set before the eventfd is signalled. An eventfd write must be an
                // 8-byte counter, so 8 bytes are written.
                cancelled_ = true;
                const uint64_t one = 1;
                EXPECT_EQ(::write(cancel.get(), &one, sizeof one), 8);
            });
        };
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(Upgrade(router.port(), 0ms, limits), TransportStatus::Cancelled);
        const auto took = std::chrono::steady_clock::now() - t0;
        other.join();
        // The wait ends soon after the 200 ms cancel, with 150 ms to spare, rather than running
        // on.
        EXPECT_LT(took, 200ms + 150ms);
        // Only the image before the message was sent.
        EXPECT_EQ(result_.filesSent, 1);
        // shown_ is not cleared between the blocks, so this counts one presentation from each
        // block.
        EXPECT_EQ(shown_.size(), 2u);
    }
}

TEST_F(HttpUpgradeTest, RouterSilentAfterTheUploadIsBounded) {
    sim::HttpSimOptions o;
    o.upgReply = "hang";
    SimRouter router(o);
    const std::string image = Image(1000, 7);
    AddRow("fw.bin", kUserImageAttribute, &image);
    const auto t0 = std::chrono::steady_clock::now();
    // A router that never answers after the upload. The small limits keep the wait well under the
    // three seconds checked next.
    EXPECT_EQ(Upgrade(router.port(), 0ms, NetLimits{100ms, 300ms, 300ms}), TransportStatus::Failed);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
    EXPECT_EQ(lastError_, "receive response error in upgrade");
    // A failed receive leaves "Upgrade Failure" as the last status.
    EXPECT_EQ(status_.last(), "Upgrade Failure");
}

}  // namespace
}  // namespace fw
