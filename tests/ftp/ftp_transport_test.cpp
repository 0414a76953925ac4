// FtpTransport's upgrade and ROM read against the simulated router on
// loopback: the exact command sequences, result codes, lastError, log
// lines, status texts and progress the run and the user see; how each ends
// when the router misbehaves; and cancelling.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include <QCoreApplication>
#include <QTimer>

#include "ftp/ftp_transport.h"
#include "package/package_format.h"
#include "platform/recording_seams.h"
#include "platform/temp_dir.h"
#include "tests/ftp/ftp_run.h"
#include "tests/ftp/sim_ftp.h"

namespace fw {
namespace {

using namespace std::chrono_literals;
using test::SimFtp;

// These flags are the entry kind the upgrade tests expect FTP to send and count as an image.
constexpr uint16_t kImage = ATTR_UPGRADE | ATTR_NORMAL_CHECK | ATTR_DEFAULT | 0x0030;
// The same text is expected as lastError and as the last status whenever PASS is refused, for both
// the upgrade and the ROM read.
constexpr const char* kPasswordText = "Incorrect password. Please check and input again!";

// Matches a whole line exactly.
bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// rfind(prefix, 0) only looks at position 0, so this is a starts-with test.
bool HasPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

// The same starts-with test, counted, for checks that need a number of occurrences.
int CountPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
    return static_cast<int>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

// Every test gets a fresh temp folder, recorders for log, status, progress and dialogs, and one
// FtpTransport kept for all the jobs that test starts, so a login can outlive one job.
class FtpTransportTest : public ::testing::Test {
  protected:
    // An ASSERT here stops the test before it runs when no temp folder can be made.
    void SetUp() override {
        std::string error;
        dir_ = TempDir::Create(TempRootFromEnvironment(), &error);
        ASSERT_TRUE(dir_) << error;
        // Replacing terminate with a counter lets the abnormal-failure test see the request to end
        // the program without ending the test process.
        ftp_.terminate = [this] { ++terminated_; };
        // The silence timing is set to two seconds for every test, well under RunToEnd's 15-second
        // guard.
        ftp_.client().timings.silence = 2s;
    }
    std::string Path(const std::string& name) const { return dir_->path() + "/" + name; }
    // A packaged file of `size` bytes as the reader extracts it.
    std::string Extract(const std::string& name, size_t size, uint32_t seed = 1) {
        // Later checks compare the stored or sent bytes against Pattern(size, seed), so the seed
        // lets each file be told apart.
        test::WriteBytes(Path(name), test::Pattern(size, seed));
        return Path(name);
    }
    // The message callback records "path mode" and resumes the job from a zero-delay timer, so the
    // job goes on only after control is back in the event loop.
    Report MakeReport(ProgressBar& progress) {
        Report r{log_, status_, progress, dialogs_,
                 [this](const MessageFile& m, std::function<void()> resume) {
                     // As the run shows it: later, from the event loop.
                     shown_.push_back(m.path + " " + std::to_string(m.mode));
                     // qApp is the timer's context, so resume runs on the event loop that RunToEnd
                     // is spinning.
                     QTimer::singleShot(0, qApp, std::move(resume));
                 }};
        // Counts each call, so tests can check it came at least once.
        r.moved = [this] { ++moved_; };
        // The transport reads the run's cancel flag through this pointer, and the second part of
        // the cancel test sets it.
        r.cancelled = &cancelled_;
        return r;
    }
    // Uses the fixture's own progress recorder, which the progress checks then read.
    TransportResult Upgrade(SimFtp& sim, const std::string& password = "admin") {
        return UpgradeWith(sim, progress_, password);
    }
    // job lives on this frame and is captured by reference, which holds because RunToEnd only
    // returns after the job has reported or the guard has passed.
    TransportResult UpgradeWith(SimFtp& sim, ProgressBar& progress,
                                const std::string& password = "admin") {
        UpgradeJob job;
        job.package = table_;
        job.routerAddress = "127.0.0.1";
        job.password = password;
        job.romId = "ZEPH0001";
        job.port = sim.port();
        return test::RunToEnd<TransportResult>(
            [&](JobDone done) { ftp_.startUpgrade(job, MakeReport(progress), std::move(done)); });
    }
    // The port is a plain number, so a test can point the read at a port where nothing listens.
    TransportResult GetRom(uint16_t port, uint32_t start, uint32_t length,
                           const std::string& password = "admin") {
        RomJob job;
        job.routerAddress = "127.0.0.1";
        job.password = password;
        job.start = start;
        job.length = length;
        job.outputPath = Path("rom.bin");
        job.port = port;
        return test::RunToEnd<TransportResult>(
            [&](JobDone done) { ftp_.startRomRead(job, MakeReport(progress_), std::move(done)); });
    }
    // Keeps only the STOR commands, in the order the server received them.
    static std::vector<std::string> Stors(const std::vector<std::string>& cmds) {
        std::vector<std::string> stors;
        for (const auto& c : cmds)
            if (c.rfind("STOR ", 0) == 0) stors.push_back(c);
        return stors;
    }

    std::unique_ptr<TempDir> dir_;
    RecordingDialogs dialogs_;
    RecordingLog log_;
    RecordingStatus status_;
    RecordingProgress progress_;
    PackageTable table_;
    // Atomic because the transport reads it through Report::cancelled while the test sets it.
    std::atomic<bool> cancelled_{false};
    std::vector<std::string> shown_;
    int moved_ = 0;
    int terminated_ = 0;
    // Declared last, so it is destroyed first, before the recorders its reports point to.
    FtpTransport ftp_;
};

// A single 100000-byte image: the login step is 100000/32 = 3125 and the image adds 100000, so the
// bar ends at 103125 with a max of 100000.
TEST_F(FtpTransportTest, OneImageStoredUnderItsPackageName) {
    SimFtp sim;
    table_.add(Extract("SMALL.BIN.tmp", 100000), kImage, 1);
    const TransportResult r = Upgrade(sim);
    EXPECT_EQ(r.status, TransportStatus::Ok);
    EXPECT_EQ(r.lastError, "Upgrade Successfully !");
    EXPECT_EQ(r.upgradedSections, "C");
    EXPECT_EQ(r.filesSent, 1);
    EXPECT_EQ(r.bytesSent, 100000);
    EXPECT_EQ(status_.last(), "Upgrade Successfully");
    EXPECT_TRUE(Has(status_.texts, "Connecting to device"));
    EXPECT_TRUE(Has(status_.texts, "Upgrading! Do NOT exit or power off the device."));
    EXPECT_TRUE(Has(log_.lines, "Total upgrade file count in FTP mode: 1"));
    EXPECT_GE(moved_, 1);  // before the image
    EXPECT_EQ(progress_.max, 100000);
    EXPECT_EQ(progress_.position, 100000 / 32 + 100000);  // the bar ends full

    // Exactly five commands: the login, one PORT for the data connection, one STOR under the name
    // with ".tmp" dropped, then QUIT.
    const auto cmds = sim.CommandsAfter(1);
    ASSERT_EQ(cmds.size(), 5u);
    EXPECT_EQ(cmds[0], "USER root");
    EXPECT_EQ(cmds[1], "PASS admin");
    // Only the loopback address bytes are fixed; the two port bytes depend on the port the client
    // chose.
    EXPECT_EQ(cmds[2].rfind("PORT 127,0,0,1,", 0), 0u);
    EXPECT_EQ(cmds[3], "STOR SMALL.BIN");
    EXPECT_EQ(cmds[4], "QUIT");
    // sim-> reaches the simulated server's state; the stored bytes must equal the extracted
    // pattern.
    ASSERT_EQ(sim->stored().size(), 1u);
    EXPECT_EQ(sim->stored()[0].bytes, test::Pattern(100000, 1));
}

// "A.BIN.TMP" keeps its upper-case suffix, and each image gets its own STOR, in table order.
TEST_F(FtpTransportTest, UpperCaseTmpIsKeptAndEachImageHasItsOwnStor) {
    SimFtp sim;
    table_.add(Extract("A.BIN.TMP", 3000, 2), kImage, 1);
    table_.add(Extract("B.BIN.tmp", 70000, 3), kImage, 1);
    const TransportResult r = Upgrade(sim);
    EXPECT_EQ(r.status, TransportStatus::Ok);
    EXPECT_EQ(Stors(sim.CommandsAfter(1)),
              (std::vector<std::string>{"STOR A.BIN.TMP", "STOR B.BIN"}));
    EXPECT_TRUE(Has(log_.lines, "Total upgrade file count in FTP mode: 2"));
    EXPECT_EQ(r.filesSent, 2);
}

// An entry flagged for the TFTP check only is not sent over FTP. The run still logs in and quits
// with no PORT or STOR, and it fails because no entry was enabled.
TEST_F(FtpTransportTest, NothingEnabledLogsInAndSendsNothing) {
    SimFtp sim;
    table_.add(Extract("TFTP.BIN.tmp", 100), ATTR_UPGRADE | ATTR_TFTP_CHECK | ATTR_DEFAULT, 1);
    const TransportResult r = Upgrade(sim);
    EXPECT_EQ(r.status, TransportStatus::Failed);
    EXPECT_EQ(r.lastError, "FTP upgrade Failure !");
    EXPECT_TRUE(Has(log_.lines, "Get error file index in FTP mode"));
    // No PORT is sent here, which shows the data connection is only opened for an image.
    EXPECT_EQ(sim.CommandsAfter(1), (std::vector<std::string>{"USER root", "PASS admin", "QUIT"}));
}

// A refused PASS ends the run at once with QUIT, and no image is tried.
TEST_F(FtpTransportTest, WrongPasswordIsFinalAndSendsNoStor) {
    SimFtp sim;
    table_.add(Extract("SMALL.BIN.tmp", 100), kImage, 1);
    const TransportResult r = Upgrade(sim, "nope");
    EXPECT_EQ(r.status, TransportStatus::PasswordRefused);
    EXPECT_EQ(r.lastError, kPasswordText);
    EXPECT_EQ(status_.last(), kPasswordText);
    EXPECT_TRUE(Has(log_.lines, "Password Error"));
    EXPECT_EQ(sim.CommandsAfter(1), (std::vector<std::string>{"USER root", "PASS nope", "QUIT"}));
}

// Every STOR gets 429 as its final reply. The first image's bytes still count in filesSent, but
// its rejection stops the run before the second STOR.
TEST_F(FtpTransportTest, RejectedImageIsCountedThenTheRunFails) {
    sim::FtpSimOptions o;
    o.storFinal = 429;
    SimFtp sim(o);
    table_.add(Extract("A.BIN.tmp", 4000, 2), kImage, 1);
    table_.add(Extract("B.BIN.tmp", 4000, 3), kImage, 1);
    const TransportResult r = Upgrade(sim);
    EXPECT_EQ(r.status, TransportStatus::Failed);
    EXPECT_EQ(r.lastError, "Incorrect upgrade file. Please check again!");
    EXPECT_TRUE(Has(log_.lines, "Upgrade file error"));
    EXPECT_EQ(r.filesSent, 1);
    const auto cmds = sim.CommandsAfter(1);
    EXPECT_EQ(Stors(cmds).size(), 1u);
    EXPECT_EQ(cmds.back(), "QUIT");
}

// table_ and log_ are cleared because the fixture is shared by every round of the loop.
TEST_F(FtpTransportTest, FailedFinalRepliesAreNotSuccess) {
    for (int code : {426, 451, 452, 552}) {
        sim::FtpSimOptions o;
        o.storFinal = code;
        SimFtp sim(o);
        table_.clear();
        log_.lines.clear();
        table_.add(Extract("A.BIN.tmp", 4000, 2), kImage, 1);
        const TransportResult r = Upgrade(sim);
        EXPECT_EQ(r.status, TransportStatus::Failed) << code;
        // lastError carries the server's reply line as it came: the code and a space first, CRLF
        // last.
        EXPECT_EQ(r.lastError.substr(0, 4), std::to_string(code) + " ");
        EXPECT_EQ(r.lastError.substr(r.lastError.size() - 2), "\r\n");
        EXPECT_FALSE(Has(log_.lines, "Total upgrade file count in FTP mode: 1")) << code;
        EXPECT_EQ(sim.CommandsAfter(1).back(), "QUIT");
    }
}

// After both images are stored, a QUIT reply of 500 is only logged, and a connection closed with
// no reply logs nothing; neither case changes the Ok result or the final status.
TEST_F(FtpTransportTest, FailingQuitAfterEveryImageWasStoredIsLoggedAndTheUpgradeIsDone) {
    struct Case {
        int quitReply;
        const char* line;
    } cases[] = {
        {500, "QUIT failed after the upgrade : 500 QUIT failed."},
        {0, nullptr},  // closed without a word: no failure to speak of
    };
    for (const Case& c : cases) {
        sim::FtpSimOptions o;
        o.quitReply = c.quitReply;
        SimFtp sim(o);
        table_.clear();
        log_.lines.clear();
        table_.add(Extract("A.BIN.tmp", 4000, 2), kImage, 1);
        table_.add(Extract("B.BIN.tmp", 5000, 3), kImage, 1);
        const TransportResult r = Upgrade(sim);
        EXPECT_EQ(r.status, TransportStatus::Ok) << c.quitReply;
        EXPECT_EQ(r.lastError, "Upgrade Successfully !");
        EXPECT_EQ(r.filesSent, 2);
        if (c.line) {
            EXPECT_TRUE(Has(log_.lines, c.line)) << c.quitReply;
        } else {
            EXPECT_FALSE(HasPrefix(log_.lines, "QUIT failed")) << c.quitReply;
        }
        EXPECT_TRUE(Has(log_.lines, "Total upgrade file count in FTP mode: 2"));
        EXPECT_FALSE(HasPrefix(log_.lines, "Unknow error2")) << c.quitReply;
        EXPECT_EQ(status_.last(), "Upgrade Successfully");
    }
}

// storReply 550 refuses the STOR itself before any data, so nothing is stored and the user is
// asked to choose another file.
TEST_F(FtpTransportTest, Refused550IsFinal) {
    sim::FtpSimOptions o;
    o.storReply = 550;
    SimFtp sim(o);
    table_.add(Extract("A.BIN.tmp", 4000, 2), kImage, 1);
    const TransportResult r = Upgrade(sim);
    EXPECT_EQ(r.status, TransportStatus::ImageRefused);
    EXPECT_EQ(r.lastError, "Upgrade File Error");
    EXPECT_EQ(status_.last(), "Please ReSelect Upgrade File Again.");
    EXPECT_TRUE(Has(log_.lines, "Upgrade File Error"));
    EXPECT_TRUE(sim->stored().empty());
    EXPECT_EQ(sim.CommandsAfter(1).back(), "QUIT");
}

TEST_F(FtpTransportTest, UnreadableMessageEndsTheRunWithoutSendingTwice) {
    SimFtp sim;
    table_.add(Extract("A.BIN.tmp", 4000, 2), kImage, 1);
    // GONE.MSG is listed but never written, so reading it fails between the two images.
    table_.add(Path("GONE.MSG"), ATTR_MESSAGE | ATTR_DEFAULT, 1);
    table_.add(Extract("B.BIN.tmp", 4000, 3), kImage, 1);
    const TransportResult r = Upgrade(sim);
    EXPECT_EQ(r.status, TransportStatus::Failed);
    EXPECT_EQ(r.lastError, "Message file onen error : " + Path("GONE.MSG"));
    const auto cmds = sim.CommandsAfter(1);
    // A.BIN went out once and B.BIN never, yet the session still ends with QUIT.
    EXPECT_EQ(Stors(cmds), std::vector<std::string>{"STOR A.BIN"});
    EXPECT_EQ(cmds.back(), "QUIT");
}

TEST_F(FtpTransportTest, MessageFilesAreShownInFtpMode) {
    SimFtp sim;
    // A 130-byte file of zeros is enough for the run to show it through the message callback.
    test::WriteBytes(Path("HELLO.MSG"), std::vector<uint8_t>(130, 0));
    table_.add(Path("HELLO.MSG"), ATTR_MESSAGE | ATTR_DEFAULT, 1);
    table_.add(Extract("A.BIN.tmp", 4000, 2), kImage, 1);
    EXPECT_EQ(Upgrade(sim).status, TransportStatus::Ok);
    // Shown once, recorded with its path and mode 101, and the run then goes on to the image and
    // ends Ok.
    EXPECT_EQ(shown_, std::vector<std::string>{Path("HELLO.MSG") + " 101"});
}

TEST_F(FtpTransportTest, AbnormalFailureAsksToEndTheProgram) {
    // A progress bar whose update throws stands for a failure that is none
    // of the client's own kinds.
    struct ThrowingProgress : RecordingProgress {
        void advance(int by) override {
            // Only steps over 1000 throw: the login step 20000/32 = 625 passes, and the 20000-byte
            // image step throws.
            if (by > 1000) throw std::runtime_error("broken");
            RecordingProgress::advance(by);
        }
    } progress;
    SimFtp sim;
    table_.add(Extract("A.BIN.tmp", 20000, 2), kImage, 1);  // login step 625, image step 20000
    EXPECT_EQ(UpgradeWith(sim, progress).status, TransportStatus::Failed);
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    EXPECT_EQ(dialogs_.boxes[0].text,
              "Upgrade Abnormal Terminate and Please ReRun the program to ReUpgrade");
    EXPECT_EQ(dialogs_.boxes[0].caption, "Upgrade Abnormal Terminate");
    // One dialog box, then exactly one request to end the program.
    EXPECT_EQ(terminated_, 1);
}

// 4096 bytes are read from ROM offset 4096. The client stays connected afterwards, so the upgrade
// that follows sends USER root only once in all.
TEST_F(FtpTransportTest, RomReadKeepsTheLoginOpenForTheNextJob) {
    SimFtp sim;
    const TransportResult r = GetRom(sim.port(), 4096, 4096);
    EXPECT_EQ(r.status, TransportStatus::Ok);
    EXPECT_EQ(test::ReadBytes(Path("rom.bin")), test::Rom(4096, 4096));
    EXPECT_TRUE(Has(log_.lines, "Data=4096#4096"));
    EXPECT_TRUE(Has(log_.lines, "Save data to :" + Path("rom.bin")));
    // Both max and position are 300, so the bar is full after a whole read.
    EXPECT_EQ(progress_.max, 300);
    EXPECT_EQ(progress_.position, 300);
    EXPECT_TRUE(ftp_.client().connected());
    // Nothing but the ROM file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_->path()), {}), 1);

    // An upgrade afterwards in the same run reuses that login.
    table_.add(Extract("A.BIN.tmp", 4000, 2), kImage, 1);
    EXPECT_EQ(Upgrade(sim).status, TransportStatus::Ok);
    const auto cmds = sim.CommandsAfter(1);
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "USER root"), 1);
    EXPECT_EQ(cmds.back(), "QUIT");
}

// idleClose makes the server drop an idle login after 300 ms, and Spin(800) waits past that
// between jobs. The upgrade must notice, log in a second time and still send its image once.
TEST_F(FtpTransportTest, LoginClosedByTheRouterBetweenJobsIsMadeAgain) {
    sim::FtpSimOptions o;
    o.idleClose = 300ms;
    SimFtp sim(o);
    EXPECT_EQ(GetRom(sim.port(), 0, 1000).status, TransportStatus::Ok);
    test::Spin(800);
    table_.add(Extract("A.BIN.tmp", 4000, 2), kImage, 1);
    const TransportResult r = Upgrade(sim);
    EXPECT_EQ(r.status, TransportStatus::Ok);
    EXPECT_TRUE(Has(log_.lines, "FTP login closed by the router; logged in again"));
    EXPECT_FALSE(HasPrefix(log_.lines, "Unknow error"));
    const auto cmds = sim.CommandsAfter(2);
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "USER root"), 2);
    EXPECT_EQ(Stors(cmds), std::vector<std::string>{"STOR A.BIN"});
}

// Each block uses its own server: a range past the ROM, a wrong password, a port with nothing
// listening, and a greeting that never ends.
TEST_F(FtpTransportTest, RomReadFailuresOfTheLoginAndTheRange) {
    {
        SimFtp sim;
        // 2u << 20 asks for 2097152 bytes, more than the simulated ROM holds, so the server
        // answers 550 and no rom.bin is made.
        const TransportResult r = GetRom(sim.port(), 0, 2u << 20);  // past the ROM: 550
        EXPECT_EQ(r.status, TransportStatus::Failed);
        EXPECT_EQ(r.lastError, "Get Rom File Error");
        EXPECT_EQ(status_.last(), "Get Rom File command error.");
        EXPECT_TRUE(Has(log_.lines, "Get Rom File Error"));
        EXPECT_FALSE(std::filesystem::exists(Path("rom.bin")));
    }
    {
        SimFtp sim;
        const TransportResult r = GetRom(sim.port(), 0, 100, "nope");
        EXPECT_EQ(r.status, TransportStatus::PasswordRefused);
        EXPECT_EQ(r.lastError, kPasswordText);
        EXPECT_TRUE(Has(log_.lines, "Get Rom File Password Error"));
        EXPECT_EQ(CountPrefix(sim.CommandsAfter(1), "RETR"), 0);
    }
    {
        // UnusedPort gives a port with nothing listening, so the connect itself fails.
        const TransportResult r = GetRom(test::UnusedPort(), 0, 100);
        EXPECT_EQ(r.status, TransportStatus::Failed);
        EXPECT_TRUE(Has(log_.lines, "Unknow error3 in FTP mode.(NO Connect)"));
        EXPECT_TRUE(Has(log_.lines, "FTP error : Connection Failed"));
        EXPECT_EQ(r.lastError, "Unknow exception with NO Connect ");
    }
    {
        // A greeting of "220-" lines that never ends.
        sim::FtpSimOptions o;
        o.greeting = "endless";
        SimFtp sim(o);
        // replyTotal is cut to 500 ms so the never-ending greeting fails well before the 15-second
        // guard.
        ftp_.client().timings.replyTotal = 500ms;
        const TransportResult r = GetRom(sim.port(), 0, 100);
        EXPECT_EQ(r.status, TransportStatus::Failed);
        EXPECT_TRUE(Has(log_.lines, "FTP error : Reply Timed out"));
    }
}

// The data is cut after 1000 bytes with 426 or 226, or sent whole then followed by 451, or it
// stalls after 70000 of 300000 bytes. Every case ends GaveUp, and whatever arrived goes to
// rom.bin.partial.
TEST_F(FtpTransportTest, RomReadThatIsNotWholeIsAFailure) {
    struct Case {
        const char* name;
        int64_t cutAfter;
        int64_t stallAfter;
        int final;
        const char* lastError;
        const char* finalLine;  // logged when the final reply failed
        size_t partial;         // bytes kept as .partial
    } cases[] = {
        {"426 after 1000 bytes", 1000, -1, 426, "ROM data short: 1000 of 65536 bytes",
         "ROM read final reply : 426 Connection closed; transfer aborted.", 1000},
        {"226 after 1000 bytes", 1000, -1, 226, "ROM data short: 1000 of 65536 bytes", nullptr,
         1000},
        {"every byte, then 451", -1, -1, 451,
         "ROM data not confirmed by the router : 451 Requested action aborted: local error in "
         "processing.",
         "ROM read final reply : 451 Requested action aborted: local error in processing.", 65536},
        {"stalled after 70000 bytes", -1, 70000, 226, "Soc", nullptr, 70000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::FtpSimOptions o;
        o.retrCutAfter = c.cutAfter;
        o.retrStallAfter = c.stallAfter;
        o.retrFinal = c.final;
        SimFtp sim(o);
        log_.lines.clear();
        // The old partial file is removed, so each case's check sees only its own data.
        std::filesystem::remove(Path("rom.bin.partial"));
        // A three-byte rom.bin stands in for an earlier backup that must survive a failed read.
        test::WriteBytes(Path("rom.bin"), {1, 2, 3});  // an earlier backup
        // The shorter period applies to the stalled case as well as the others.
        ftp_.client().timings.period = 300ms;
        // The stall case asks for 300000 bytes so that stopping at 70000 falls short; the others
        // ask for 65536.
        const uint32_t length = c.stallAfter > 0 ? 300000 : 65536;
        const TransportResult r = GetRom(sim.port(), 0, length);
        EXPECT_EQ(r.status, TransportStatus::GaveUp);
        EXPECT_EQ(r.lastError, c.lastError);
        if (c.finalLine) {
            EXPECT_TRUE(Has(log_.lines, c.finalLine));
        }
        // The earlier file is untouched; what came is kept under a name
        // that does not pass for a backup.
        EXPECT_EQ(test::ReadBytes(Path("rom.bin")), (std::vector<uint8_t>{1, 2, 3}));
        // The partial file holds the first bytes of the asked range, c.partial of them.
        EXPECT_EQ(test::ReadBytes(Path("rom.bin.partial")), test::Rom(0, c.partial));
        EXPECT_TRUE(Has(log_.lines, "Partial ROM data kept in : " + Path("rom.bin.partial")));
        EXPECT_FALSE(Has(log_.lines, "Save data to :" + Path("rom.bin")));
    }
    // The time-out's whole message is in the log, not only its code.
    EXPECT_TRUE(Has(log_.lines, "Unknow error in FTP mode."));
    EXPECT_TRUE(Has(log_.lines, "FTP error : Socket send aborted"));
}

// A router that sends more than was asked: the reading stops at the length
// asked, and the read fails rather than pass the first bytes off as the
// range; what was taken in is kept beside the output path.
TEST_F(FtpTransportTest, RomReadLongerThanAskedFails) {
    // With retrOverrun the server sends past the asked length. rom.bin is absent before and must
    // stay absent, while the partial file holds exactly the 65536 asked bytes from offset 4096.
    sim::FtpSimOptions o;
    o.retrOverrun = true;
    SimFtp sim(o);
    std::filesystem::remove(Path("rom.bin"));
    std::filesystem::remove(Path("rom.bin.partial"));
    const TransportResult r = GetRom(sim.port(), 4096, 65536);
    EXPECT_EQ(r.status, TransportStatus::GaveUp);
    // Only the start and end of lastError are checked, because the "at least" count depends on how
    // much arrived before reading stopped.
    EXPECT_EQ(r.lastError.rfind("ROM data longer than asked: at least ", 0), 0u) << r.lastError;
    const std::string asked = " bytes came, 65536 asked";
    ASSERT_GT(r.lastError.size(), asked.size());
    EXPECT_EQ(r.lastError.substr(r.lastError.size() - asked.size()), asked);
    EXPECT_FALSE(std::filesystem::exists(Path("rom.bin")));
    EXPECT_EQ(test::ReadBytes(Path("rom.bin.partial")), test::Rom(4096, 65536));
    EXPECT_TRUE(Has(log_.lines, "Partial ROM data kept in : " + Path("rom.bin.partial")));
    EXPECT_FALSE(Has(log_.lines, "Save data to :" + Path("rom.bin")));
}

// The output path is first a folder, then a symlink to another file. Both end GaveUp, leave the
// folder or the link as it was, and leave the link's target unwritten.
TEST_F(FtpTransportTest, RomOutputPathIsNeverFollowedOrAFolder) {
    SimFtp sim;
    {
        std::filesystem::create_directory(Path("rom.bin"));
        const TransportResult r = GetRom(sim.port(), 0, 4096);
        EXPECT_EQ(r.status, TransportStatus::GaveUp);
        EXPECT_TRUE(Has(log_.lines, "FTP error : Cannot create file \"" + Path("rom.bin") +
                                        "\" : " + Path("rom.bin") + " is a folder"));
        EXPECT_TRUE(std::filesystem::is_directory(Path("rom.bin")));
        std::filesystem::remove(Path("rom.bin"));
    }
    {
        test::WriteBytes(Path("victim"), {9, 9});
        // symlink returns 0 on success; the link makes rom.bin point at victim.
        ASSERT_EQ(::symlink(Path("victim").c_str(), Path("rom.bin").c_str()), 0);
        const TransportResult r = GetRom(sim.port(), 0, 4096);
        EXPECT_EQ(r.status, TransportStatus::GaveUp);
        // A prefix match, because the log line may carry more text after the reason.
        EXPECT_TRUE(HasPrefix(log_.lines, "FTP error : Cannot create file \"" + Path("rom.bin") +
                                              "\" : " + Path("rom.bin") + " is a symbolic link"));
        EXPECT_EQ(test::ReadBytes(Path("victim")), (std::vector<uint8_t>{9, 9}));
        EXPECT_TRUE(std::filesystem::is_symlink(Path("rom.bin")));
    }
}

// Part one calls ftp_.cancel() directly: the done callback never fires, no further log or status
// text appears, and the client ends disconnected.
TEST_F(FtpTransportTest, CancelStopsTheJobAndNothingMoreIsReported) {
    SimFtp sim;
    // 48 << 20 is a 48 MiB image, large enough to still be in transfer when the cancel comes.
    table_.add(Extract("BIG.BIN.tmp", 48 << 20, 4), kImage, 1);
    UpgradeJob job;
    job.package = table_;
    job.routerAddress = "127.0.0.1";
    job.password = "admin";
    job.port = sim.port();
    bool done = false;
    ftp_.startUpgrade(job, MakeReport(progress_), [&](const TransportResult&) { done = true; });
    // Cancel once the image is on its way.
    for (int i = 0;
         i < 200 && !Has(status_.texts, "Upgrading! Do NOT exit or power off the device."); ++i)
        test::Spin(5);
    // Called once the upgrade status has appeared, or after about one second of waiting at most.
    ftp_.cancel();
    const size_t lines = log_.lines.size();
    const size_t texts = status_.texts.size();
    // Half a second for any late report to show up before the counts are compared.
    test::Spin(500);
    EXPECT_FALSE(done);
    EXPECT_FALSE(ftp_.running());
    // Nothing was logged after the cancel.
    EXPECT_EQ(log_.lines.size(), lines);
    EXPECT_EQ(status_.texts.size(), texts);
    EXPECT_EQ(ftp_.client().state(), FtpState::Disconnected);

    // The run's flag instead: the job stops in the middle of the image and
    // ends Cancelled.
    status_.texts.clear();
    const auto started = std::chrono::steady_clock::now();
    const TransportResult r = test::RunToEnd<TransportResult>([&](JobDone d) {
        ftp_.startUpgrade(job, MakeReport(progress_), std::move(d));
        // A zero-delay timer runs the wait only once RunToEnd's loop has started; the Spin calls
        // inside it nest event loops within that loop.
        QTimer::singleShot(0, [&] {
            for (int i = 0;
                 i < 200 && !Has(status_.texts, "Upgrading! Do NOT exit or power off the device.");
                 ++i)
                test::Spin(5);
            // Sets the flag the transport reads through Report::cancelled, instead of calling
            // cancel().
            cancelled_ = true;
        });
    });
    EXPECT_EQ(r.status, TransportStatus::Cancelled);
    // The whole second run, 48 MiB image included, must end within five seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_FALSE(Has(log_.lines, "Total upgrade file count in FTP mode: 1"));
    sim.CommandsAfter(2);
    // One stored entry per run: the cancelled first part and this one.
    const auto stored = sim->stored();
    ASSERT_EQ(stored.size(), 2u);
    // The second upload stopped short of the whole image.
    EXPECT_LT(stored[1].size, uint64_t(48) << 20);  // not after the whole image
}

// replyDelay keeps the first read busy while the second is started. The second must fail at once
// with "Transfer in progress", and the first must still end Ok.
TEST_F(FtpTransportTest, OneJobAtATime) {
    sim::FtpSimOptions o;
    o.replyDelay = 100ms;
    SimFtp sim(o);
    RomJob job;
    job.routerAddress = "127.0.0.1";
    job.password = "admin";
    job.length = 100;
    job.outputPath = Path("rom.bin");
    job.port = sim.port();
    TransportResult first;
    bool firstDone = false;
    ftp_.startRomRead(job, MakeReport(progress_), [&](const TransportResult& r) {
        first = r;
        firstDone = true;
    });
    const TransportResult second = test::RunToEnd<TransportResult>(
        [&](JobDone d) { ftp_.startRomRead(job, MakeReport(progress_), std::move(d)); });
    EXPECT_EQ(second.status, TransportStatus::Failed);
    EXPECT_EQ(second.lastError, "Transfer in progress");
    // Waits up to 300×10 ms for the first read to report.
    for (int i = 0; i < 300 && !firstDone; ++i) test::Spin(10);
    EXPECT_EQ(first.status, TransportStatus::Ok);
}

}  // namespace
}  // namespace fw
