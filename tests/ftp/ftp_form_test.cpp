// TmyFTPForm's FtpUpgrade and FtpGetRom against the simulated router on
// loopback: the exact command sequences, result codes, LastError, log lines,
// status texts and progress the driver and the user see.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "ftp/my_ftp_form.h"
#include "package/package_format.h"
#include "platform/recording_seams.h"
#include "platform/temp_dir.h"
#include "tests/ftp/sim_ftp.h"

namespace fw {
namespace {

using namespace std::chrono_literals;
using test::SimFtp;

// Attributes of an image the FTP run sends; 0x0030 is used as it stands.
constexpr uint16_t kImage = ATTR_UPGRADE | ATTR_NORMAL_CHECK | ATTR_DEFAULT | 0x0030;

bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The form's message display only records the path and mode and returns Shown, and Terminate only
// counts its calls. WaitLimit bounds each wait at 2 s.
class FtpForm : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        dir_ = TempDir::Create(TempRootFromEnvironment(), &error);
        ASSERT_TRUE(dir_) << error;
        form_ = std::make_unique<TmyFTPForm>(
            dialogs_, [this](const std::vector<uint8_t>&, uint16_t, int mode, const std::string&,
                             const std::string& path, LogPane*) {
                shown_.push_back(path + " " + std::to_string(mode));
                return MessageOutcome::Shown;
            });
        form_->Terminate = [this] { ++terminated_; };
        form_->OrbFTP1.WaitLimit = 2s;
    }
    std::string Path(const std::string& name) const { return dir_->path() + "/" + name; }
    // A packaged file of `size` bytes as the reader extracts it.
    std::string Extract(const std::string& name, size_t size, uint32_t seed = 1) {
        // The file holds test::Pattern(size, seed), which the STOR must deliver unchanged.
        test::WriteBytes(Path(name), test::Pattern(size, seed));
        return Path(name);
    }
    int32_t Upgrade(SimFtp& sim, const std::string& password = "admin") {
        form_->FtpPort = sim.port();
        // Set to 7 so that each test can check what the run leaves in the counter; success leaves
        // 0.
        stopCounter_ = 7;
        return form_->FtpUpgrade(stopCounter_, log_, status_, progress_, table_, "127.0.0.1",
                                 "ZEPH0001", password);
    }
    int32_t GetRom(uint16_t port, const std::string& remote,
                   const std::string& password = "admin") {
        form_->FtpPort = port;
        // The output always goes to rom.bin in the test's folder.
        return form_->FtpGetRom(log_, status_, progress_, "127.0.0.1", password, remote,
                                Path("rom.bin"));
    }

    std::unique_ptr<TempDir> dir_;
    RecordingDialogs dialogs_;
    RecordingLog log_;
    RecordingStatus status_;
    RecordingProgress progress_;
    PackageTable table_;
    std::atomic<uint16_t> stopCounter_{0};
    std::vector<std::string> shown_;
    int terminated_ = 0;
    std::unique_ptr<TmyFTPForm> form_;
};

TEST_F(FtpForm, OneImageStoredUnderItsPackageName) {
    SimFtp sim;
    // The lower-case ".tmp" is dropped, so the file is stored as SMALL.BIN.
    table_.add(Extract("SMALL.BIN.tmp", 100000), kImage, 1);
    EXPECT_EQ(Upgrade(sim), 1);
    EXPECT_EQ(form_->LastError, "Upgrade Successfully !");
    EXPECT_EQ(status_.last(), "Upgrade Successfully");
    EXPECT_TRUE(Has(status_.texts, "Connecting to device"));
    EXPECT_TRUE(Has(status_.texts, "Upgrading! Do NOT exit or power off the device."));
    EXPECT_TRUE(Has(log_.lines, "Total upgrade file count in FTP mode: 1"));
    EXPECT_EQ(form_->UpgradedSections, "C");
    EXPECT_EQ(stopCounter_, 0);
    EXPECT_EQ(progress_.max, 100000);
    // Worked: the login advances the bar by size/32 = 3125 and the image by its 100000 bytes, so
    // the position is 103125 against a max of 100000.
    EXPECT_EQ(progress_.position, 100000 / 32 + 100000);  // the bar ends full

    const auto cmds = sim.CommandsAfter(1);
    ASSERT_EQ(cmds.size(), 5u);
    EXPECT_EQ(cmds[0], "USER root");
    EXPECT_EQ(cmds[1], "PASS admin");
    EXPECT_EQ(cmds[2].rfind("PORT 127,0,0,1,", 0), 0u);
    EXPECT_EQ(cmds[3], "STOR SMALL.BIN");
    EXPECT_EQ(cmds[4], "QUIT");
    ASSERT_EQ(sim->stored().size(), 1u);
    EXPECT_EQ(sim->stored()[0].bytes, test::Pattern(100000, 1));
}

TEST_F(FtpForm, UpperCaseTmpIsKeptAndEachImageHasItsOwnStor) {
    SimFtp sim;
    // Only the lower-case suffix is stripped, so "A.BIN.TMP" goes out under its full name.
    table_.add(Extract("A.BIN.TMP", 3000, 2), kImage, 1);
    table_.add(Extract("B.BIN.tmp", 70000, 3), kImage, 1);
    EXPECT_EQ(Upgrade(sim), 1);
    const auto cmds = sim.CommandsAfter(1);
    std::vector<std::string> stors;
    for (const auto& c : cmds)
        if (c.rfind("STOR ", 0) == 0) stors.push_back(c);
    EXPECT_EQ(stors, (std::vector<std::string>{"STOR A.BIN.TMP", "STOR B.BIN"}));
    EXPECT_TRUE(Has(log_.lines, "Total upgrade file count in FTP mode: 2"));
    EXPECT_EQ(form_->FilesSent(), 2);
}

TEST_F(FtpForm, NothingEnabledLogsInAndSendsNothing) {
    SimFtp sim;
    // An image marked for the TFTP check is not sent in FTP mode. The run logs in, finds no file,
    // quits and returns -1.
    table_.add(Extract("TFTP.BIN.tmp", 100), ATTR_UPGRADE | ATTR_TFTP_CHECK | ATTR_DEFAULT, 1);
    EXPECT_EQ(Upgrade(sim), -1);
    EXPECT_EQ(form_->LastError, "FTP upgrade Failure !");
    EXPECT_TRUE(Has(log_.lines, "Get error file index in FTP mode"));
    EXPECT_EQ(sim.CommandsAfter(1), (std::vector<std::string>{"USER root", "PASS admin", "QUIT"}));
}

TEST_F(FtpForm, WrongPasswordIsFinalAndSendsNoStor) {
    SimFtp sim;
    table_.add(Extract("SMALL.BIN.tmp", 100), kImage, 1);
    // A refused password returns -2. QUIT follows without any STOR.
    EXPECT_EQ(Upgrade(sim, "nope"), -2);
    const std::string text = "Incorrect password. Please check and input again!";
    EXPECT_EQ(form_->LastError, text);
    EXPECT_EQ(status_.last(), text);
    EXPECT_TRUE(Has(log_.lines, "Password Error"));
    EXPECT_EQ(sim.CommandsAfter(1), (std::vector<std::string>{"USER root", "PASS nope", "QUIT"}));
}

TEST_F(FtpForm, RejectedImageIsCountedThenTheRunFails) {
    sim::FtpSimOptions o;
    // Every STOR ends with 429. The first image still counts as sent, the run stops before the
    // second, and it returns -1.
    o.storFinal = 429;
    SimFtp sim(o);
    table_.add(Extract("A.BIN.tmp", 4000, 2), kImage, 1);
    table_.add(Extract("B.BIN.tmp", 4000, 3), kImage, 1);
    EXPECT_EQ(Upgrade(sim), -1);
    EXPECT_EQ(form_->LastError, "Incorrect upgrade file. Please check again!");
    EXPECT_TRUE(Has(log_.lines, "Upgrade file error"));
    EXPECT_EQ(form_->FilesSent(), 1);
    const auto cmds = sim.CommandsAfter(1);
    EXPECT_EQ(std::count_if(cmds.begin(), cmds.end(),
                            [](const std::string& c) { return c.rfind("STOR", 0) == 0; }),
              1);
    EXPECT_EQ(cmds.back(), "QUIT");
}

TEST_F(FtpForm, FailedFinalRepliesAreNotSuccess) {
    // These final replies fail the run, although FtpClient's store reports success for 451 and
    // 552. LastError is the reply word for word, ending in CRLF, and no successful count is
    // logged.
    for (int code : {426, 451, 452, 552}) {
        sim::FtpSimOptions o;
        o.storFinal = code;
        SimFtp sim(o);
        table_.clear();
        log_.lines.clear();
        table_.add(Extract("A.BIN.tmp", 4000, 2), kImage, 1);
        EXPECT_EQ(Upgrade(sim), -1) << code;
        EXPECT_EQ(form_->LastError.substr(0, 4), std::to_string(code) + " ");
        EXPECT_EQ(form_->LastError.substr(form_->LastError.size() - 2), "\r\n");
        EXPECT_FALSE(Has(log_.lines, "Total upgrade file count in FTP mode: 1")) << code;
        EXPECT_EQ(sim.CommandsAfter(1).back(), "QUIT");
    }
}

TEST_F(FtpForm, Refused550IsFinal) {
    sim::FtpSimOptions o;
    // A 550 answer to STOR, before any data, returns -4 and asks for another file.
    o.storReply = 550;
    SimFtp sim(o);
    table_.add(Extract("A.BIN.tmp", 4000, 2), kImage, 1);
    EXPECT_EQ(Upgrade(sim), -4);
    EXPECT_EQ(form_->LastError, "Upgrade File Error");
    EXPECT_EQ(status_.last(), "Please ReSelect Upgrade File Again.");
    EXPECT_TRUE(Has(log_.lines, "Upgrade File Error"));
    EXPECT_TRUE(sim->stored().empty());
    EXPECT_EQ(sim.CommandsAfter(1).back(), "QUIT");
}

TEST_F(FtpForm, UnreadableMessageEndsTheRunWithoutSendingTwice) {
    SimFtp sim;
    table_.add(Extract("A.BIN.tmp", 4000, 2), kImage, 1);
    // GONE.MSG is never written, so opening it fails between the two images. A is sent once, B
    // never, and the run returns -1.
    table_.add(Path("GONE.MSG"), ATTR_MESSAGE | ATTR_DEFAULT, 1);
    table_.add(Extract("B.BIN.tmp", 4000, 3), kImage, 1);
    EXPECT_EQ(Upgrade(sim), -1);
    EXPECT_EQ(form_->LastError, "Message file onen error : " + Path("GONE.MSG"));
    const auto cmds = sim.CommandsAfter(1);
    std::vector<std::string> stors;
    for (const auto& c : cmds)
        if (c.rfind("STOR ", 0) == 0) stors.push_back(c);
    EXPECT_EQ(stors, std::vector<std::string>{"STOR A.BIN"});
    EXPECT_EQ(cmds.back(), "QUIT");
}

TEST_F(FtpForm, MessageFilesAreShownInFtpMode) {
    SimFtp sim;
    test::WriteBytes(Path("HELLO.MSG"), std::vector<uint8_t>(130, 0));
    table_.add(Path("HELLO.MSG"), ATTR_MESSAGE | ATTR_DEFAULT, 1);
    table_.add(Extract("A.BIN.tmp", 4000, 2), kImage, 1);
    EXPECT_EQ(Upgrade(sim), 1);
    // The recorded entry is the message's path and the mode the form passed, 101.
    EXPECT_EQ(shown_, std::vector<std::string>{Path("HELLO.MSG") + " 101"});
}

TEST_F(FtpForm, AbnormalFailureAsksToEndTheProgram) {
    // A progress bar whose update throws stands for a failure that is none
    // of the client's own kinds.
    struct ThrowingProgress : RecordingProgress {
        void advance(int by) override {
            // Only steps above 1000 throw: the login step of 20000/32 = 625 passes, and the image
            // step of 20000 throws.
            if (by > 1000) throw std::runtime_error("broken");
            RecordingProgress::advance(by);
        }
    } progress;
    SimFtp sim;
    table_.add(Extract("A.BIN.tmp", 20000, 2), kImage, 1);  // login step 625, image step 20000
    form_->FtpPort = sim.port();
    EXPECT_EQ(
        form_->FtpUpgrade(stopCounter_, log_, status_, progress, table_, "127.0.0.1", "", "admin"),
        -1);
    // Exactly one box is shown, and Terminate is then called once.
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    EXPECT_EQ(dialogs_.boxes[0].text,
              "Upgrade Abnormal Terminate and Please ReRun the program to ReUpgrade");
    EXPECT_EQ(dialogs_.boxes[0].caption, "Upgrade Abnormal Terminate");
    EXPECT_EQ(terminated_, 1);
    form_->OrbFTP1.Disconnect();
}

TEST_F(FtpForm, RomRetrievalKeepsTheLoginOpen) {
    SimFtp sim;
    EXPECT_EQ(GetRom(sim.port(), "4096#4096"), 1);
    EXPECT_EQ(test::ReadBytes(Path("rom.bin")), test::Rom(4096, 4096));
    EXPECT_TRUE(Has(log_.lines, "Data=4096#4096"));
    EXPECT_TRUE(Has(log_.lines, "Save data to :" + Path("rom.bin")));
    // Both the max and the position end at 300 for this retrieval.
    EXPECT_EQ(progress_.max, 300);
    EXPECT_EQ(progress_.position, 300);
    EXPECT_TRUE(form_->OrbFTP1.Connected());

    // An upgrade afterwards in the same run reuses that login.
    table_.add(Extract("A.BIN.tmp", 4000, 2), kImage, 1);
    EXPECT_EQ(Upgrade(sim), 1);
    const auto cmds = sim.CommandsAfter(1);
    // One USER in all, since the upgrade reused the retrieval's login.
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "USER root"), 1);
    EXPECT_EQ(cmds.back(), "QUIT");
}

TEST_F(FtpForm, RomRetrievalFailures) {
    {
        SimFtp sim;
        // An unknown range returns -1, and no rom.bin is created.
        EXPECT_EQ(GetRom(sim.port(), "no-such-range"), -1);
        EXPECT_EQ(form_->LastError, "Get Rom File Error");
        EXPECT_EQ(status_.last(), "Get Rom File command error.");
        EXPECT_TRUE(Has(log_.lines, "Get Rom File Error"));
        EXPECT_FALSE(std::filesystem::exists(Path("rom.bin")));
    }
    {
        SimFtp sim;
        // A wrong password returns -2, and no RETR is sent.
        EXPECT_EQ(GetRom(sim.port(), "0#100", "nope"), -2);
        EXPECT_EQ(form_->LastError, "Incorrect password. Please check and input again!");
        EXPECT_TRUE(Has(log_.lines, "Get Rom File Password Error"));
        const auto cmds = sim.CommandsAfter(1);
        EXPECT_EQ(std::count_if(cmds.begin(), cmds.end(),
                                [](const std::string& c) { return c.rfind("RETR", 0) == 0; }),
                  0);
    }
    {
        // Nothing listens on the port, so the run returns -1 with the no-connect texts.
        EXPECT_EQ(GetRom(test::UnusedPort(), "0#100"), -1);
        EXPECT_TRUE(Has(log_.lines, "Unknow error3 in FTP mode.(NO Connect)"));
        EXPECT_EQ(form_->LastError, "Unknow exception with NO Connect ");
    }
    {
        sim::FtpSimOptions o;
        o.retrStallAfter = 70000;
        SimFtp sim(o);
        // A TimeOut of 300, with data stalling after 70000 bytes, returns -3. The partial data
        // stays in rom.bin.
        form_->OrbFTP1.TimeOut = 300;
        EXPECT_EQ(GetRom(sim.port(), "0#300000"), -3);
        EXPECT_EQ(form_->LastError, "Soc");
        EXPECT_TRUE(Has(log_.lines, "Unknow error in FTP mode."));
        EXPECT_EQ(test::ReadBytes(Path("rom.bin")), test::Rom(0, 70000));
    }
}

}  // namespace
}  // namespace fw
