// TftpUpgrade against routersim's recovery TFTP server in-process on
// loopback: what the router receives, the exact log and status texts, the
// cells the stop timer watches, faults of the router, runs refused before
// anything is sent, and the end of the program during the reboot wait.
#include <sys/eventfd.h>
#include <unistd.h>

#include <QTimer>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/unique_fd.h"
#include "tests/tftp/tftp_form_fixture.h"
#include "tools/routersim/tftp/tftp_sim.h"

namespace fw::test {
namespace {

using sim::TftpRecord;
using sim::TftpSim;
using sim::TftpSimOptions;

class TftpFormSim : public TftpFormTest {
  protected:
    // A new router with an empty record folder.
    void StartRouter(TftpSimOptions o = {}) {
        sim_.reset();
        std::string error;
        routerDir_ = TempDir::Create(TempRootFromEnvironment(), &error);
        ASSERT_TRUE(routerDir_) << error;
        sim::RouterConfig router;
        router.mode = "recovery";
        router.recordDir = routerDir_->path();
        o.port = 0;
        sim_ = std::make_unique<TftpSim>(router, o);
        ASSERT_TRUE(sim_->start(&error)) << error;
    }
    std::vector<uint8_t> Received(const std::string& name) const {
        return ReadFile(routerDir_->path() + "/" + name);
    }
    std::vector<std::string> RecordKinds() const {
        std::vector<std::string> kinds;
        for (const TftpRecord& r : sim_->records())
            kinds.push_back(r.kind + " " + r.name + (r.complete ? "" : " incomplete"));
        return kinds;
    }

    std::unique_ptr<TempDir> routerDir_;
    std::unique_ptr<TftpSim> sim_;
};

TEST_F(TftpFormSim, OneImageOfTwoWholeBlocks) {
    StartRouter();
    const auto image = Pattern(1024, 1);
    table_.add(Path("fwupgrade"), 0, 0);  // row 0: the program's copy
    const std::string path = Extract("FW1024.BIN.tmp", image);
    table_.add(path, kTftpImage | 0x0030, 1);

    ASSERT_TRUE(Start(sim_->port()));
    ASSERT_TRUE(RunToTheEnd());
    EXPECT_EQ(stopCounter_, 1000);
    EXPECT_EQ(upgradeState_, 12);
    EXPECT_EQ(form_->FileOpen(), 0);
    EXPECT_EQ(result_.upgradedSections, "C");
    EXPECT_FALSE(form_->running());

    EXPECT_EQ(Received("FW1024.BIN.tmp"), image);
    EXPECT_EQ(RecordKinds(), (std::vector<std::string>{"write FW1024.BIN.tmp", "reboot R!"}));
    // Blocks 1 and 2 whole, block 3 empty; all sent to port 69 although the
    // router answered from its transfer port.
    EXPECT_EQ(sim_->records()[0].dataOn69, 3u);
    EXPECT_EQ(sim_->records()[0].dataOnTransfer, 0u);

    const std::vector<std::string> expected = {
        "Upgrade File Length : 1024",
        "File Attribute : 0",
        "File Attribute : 2105",
        "Put Upgrade File without IDCheck >>" + path,
        "Send file: " + path + " to 127.0.0.1",
        "FW1024.BIN.tmp",
        "Open File : " + path,
        "Size: 1024 Bytes",
        "Segment: 2",
        "mod: 0",
        "Sent 0 ..",
        "Begin to Send " + path + " to   127.0.0.1",
        "Recv : 0",
        "Sent 1 ..",
        "Recv : 1",
        "Sent 2 ..",
        "Recv : 2",
        "Sent 3 ..",
        "Recv : 3",
        " Recover Success",
        "Sent 4 ..",
        "Total upgrade file count in TFTP mode: 1",
    };
    EXPECT_EQ(log_.lines, expected);
    const std::string sending = "Beginning Upgrade. Do Not Exit Until Upgrade Complete !";
    EXPECT_EQ(status_.texts,
              (std::vector<std::string>{"Upgrade Not Complete Please Wait to Continue...",
                                        "Initial Upgrade Information...", sending, sending, sending,
                                        sending, "Success Upgrade and Wait to Reboot",
                                        "Rebooting Router...", "Recover success"}));
    EXPECT_EQ(progress_.max, 2);
}

// The blocks leave from a thread of the transfer's own: the window's thread
// may be busy (or a message box up) without holding the router back, and
// what it missed reaches the log afterwards, every line in order.
TEST_F(TftpFormSim, BlocksLeaveWhileTheWindowIsBusy) {
    StartRouter();
    const auto image = Pattern(64 * 1024 + 100, 3);  // blocks 1..129, the last of 100 bytes
    table_.add(Extract("A.BIN.tmp", image), kTftpImage, 1);
    ASSERT_TRUE(Start(sim_->port()));
    const auto whole = [this] {
        const std::vector<TftpRecord> records = sim_->records();
        return !records.empty() && records[0].complete;
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!whole() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // no event is handled
    EXPECT_TRUE(whole()) << "the blocks wait for the window's event loop";
    EXPECT_EQ(CountPrefix(log_.lines, "Recv : "), 0u);

    ASSERT_TRUE(RunToTheEnd());
    EXPECT_EQ(stopCounter_, 1000);
    EXPECT_EQ(Received("A.BIN.tmp"), image);
    EXPECT_EQ(sim_->records()[0].dataOn69, 129u);
    std::vector<std::string> acks;
    for (const std::string& line : log_.lines)
        if (line.rfind("Recv : ", 0) == 0 || line.rfind("Sent ", 0) == 0) acks.push_back(line);
    std::vector<std::string> expected = {"Sent 0 .."};
    for (int block = 0; block <= 129; ++block) {
        expected.push_back("Recv : " + std::to_string(block));
        if (block < 129) expected.push_back("Sent " + std::to_string(block + 1) + " ..");
    }
    expected.push_back("Sent 130 ..");  // the reboot request
    EXPECT_EQ(acks, expected);
}

TEST_F(TftpFormSim, EmptyImage) {
    StartRouter();
    table_.add(Extract("EMPTY.BIN.tmp", {}), kTftpImage, 1);
    ASSERT_TRUE(Start(sim_->port()));
    ASSERT_TRUE(RunToTheEnd());
    EXPECT_EQ(stopCounter_, 1000);
    ASSERT_TRUE(std::filesystem::exists(routerDir_->path() + "/EMPTY.BIN.tmp"));
    EXPECT_TRUE(Received("EMPTY.BIN.tmp").empty());
    EXPECT_EQ(sim_->records()[0].dataOn69, 1u);  // one bare DATA block 1
    for (const char* line : {"Size: 0 Bytes", "Segment: 0", "mod: 0", "Recv : 0", "Recv : 1"})
        EXPECT_TRUE(Has(log_.lines, line)) << line;
    EXPECT_FALSE(Has(log_.lines, "Recv : 2"));
}

TEST_F(TftpFormSim, ThreeImagesThenOneRebootRequest) {
    StartRouter();
    const auto a = Pattern(1500, 1), b = Pattern(512, 2), c = Pattern(70000, 3);
    table_.add(Path("fwupgrade"), 0, 0);
    table_.add(Extract("control.cfg", {1, 2, 3}), ATTR_SETTINGS, 1);
    table_.add(Extract("A.BIN.tmp", a), kTftpImage | 0x0010, 1);
    table_.add(Extract("NOTE.MSG", {0}), ATTR_MESSAGE | ATTR_DEFAULT, 1);
    table_.add(Extract("B.BIN.tmp", b), kTftpImage | 0x0030, 1);
    table_.add(Extract("HTTP.BIN.tmp", {9}), ATTR_UPGRADE | ATTR_NORMAL_CHECK | ATTR_DEFAULT, 1);
    table_.add(Extract("zeph0001.BIN.tmp", c),
               ATTR_UPGRADE | ATTR_TFTP_CHECK | ATTR_ROMID_CHECK | 0x0010, 1);

    ASSERT_TRUE(Start(sim_->port()));
    ASSERT_TRUE(RunToTheEnd());
    EXPECT_EQ(stopCounter_, 1000);
    EXPECT_EQ(upgradeState_, 12);
    // Remote names are the extracted files' names, ".tmp" and all.
    EXPECT_EQ(RecordKinds(), (std::vector<std::string>{"write A.BIN.tmp", "write B.BIN.tmp",
                                                       "write zeph0001.BIN.tmp", "reboot R!"}));
    EXPECT_EQ(Received("A.BIN.tmp"), a);
    EXPECT_EQ(Received("B.BIN.tmp"), b);
    EXPECT_EQ(Received("zeph0001.BIN.tmp"), c);
    EXPECT_EQ(CountPrefix(log_.lines, "Begin to Send "), 3u);
    EXPECT_TRUE(Has(log_.lines, "Total upgrade file count in TFTP mode: 3"));
    EXPECT_TRUE(Has(log_.lines, "Upgrade File Length : 72012"));
    EXPECT_TRUE(
        Has(log_.lines, "Ignore Upgrade File for TFTP check disable >>" + Path("HTTP.BIN.tmp")));
    EXPECT_EQ(shown_, std::vector<std::string>{Path("NOTE.MSG") + " 102"});
    EXPECT_EQ(result_.upgradedSections, "AC");
    EXPECT_EQ(std::count(status_.texts.begin(), status_.texts.end(),
                         "Upgrade Not Complete Please Wait to Continue..."),
              3);
}

TEST_F(TftpFormSim, RepliesWhileAMessageWindowIsOpen) {
    // Every ACK twice: the second ACK of an image's last block arrives
    // while the message window after it is open, and must neither start a
    // second choice nor count as another image's end.
    TftpSimOptions o;
    o.duplicateAcks = true;
    StartRouter(o);
    const auto a = Pattern(600, 4), b = Pattern(700, 5);
    table_.add(Extract("A.BIN.tmp", a), kTftpImage, 1);
    table_.add(Extract("NOTE.MSG", {0}), ATTR_MESSAGE | ATTR_DEFAULT, 1);
    table_.add(Extract("B.BIN.tmp", b), kTftpImage, 1);
    messageMs_ = 150;

    ASSERT_TRUE(Start(sim_->port()));
    ASSERT_TRUE(RunToTheEnd());
    EXPECT_EQ(stopCounter_, 1000);
    EXPECT_EQ(shown_.size(), 1u);
    EXPECT_EQ(Received("A.BIN.tmp"), a);
    EXPECT_EQ(Received("B.BIN.tmp"), b);
    // Nothing resent for a duplicate: two blocks each.
    EXPECT_EQ(sim_->records()[0].dataOn69, 2u);
    EXPECT_EQ(sim_->records()[1].dataOn69, 2u);
    EXPECT_EQ(CountPrefix(log_.lines, "Begin to Send "), 2u);
}

TEST_F(TftpFormSim, RouterFaults) {
    enum Outcome { Success, Failure, Stall };
    struct Case {
        const char* what;
        void (*set)(TftpSimOptions&);
        Outcome outcome;
    } cases[] = {
        {"duplicate ACKs", [](TftpSimOptions& o) { o.duplicateAcks = true; }, Success},
        {"ACKs of blocks not sent yet", [](TftpSimOptions& o) { o.strayAcks = true; }, Success},
        {"ERROR after block 2", [](TftpSimOptions& o) { o.errorAfter = 2; }, Failure},
        {"ERROR for the write request", [](TftpSimOptions& o) { o.errorAfter = 0; }, Failure},
        {"ERROR in the second image",
         [](TftpSimOptions& o) {
             o.errorAfter = 1;
             o.faultFile = 2;
         },
         Failure},
        {"ACK of block 2 lost", [](TftpSimOptions& o) { o.dropAck = 2; }, Stall},
        {"silent loader", [](TftpSimOptions& o) { o.silent = true; }, Stall},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        TftpSimOptions o;
        c.set(o);
        StartRouter(o);
        const auto image = Pattern(2000, 6);
        table_.add(Extract("A.BIN.tmp", image), kTftpImage, 1);
        table_.add(Extract("B.BIN.tmp", image), kTftpImage, 1);
        ASSERT_TRUE(Start(sim_->port()));
        if (c.outcome == Stall) {
            // No retry and no time-out of its own: the stop timer's watchdog
            // ends this; the program ending cancels the run.
            EXPECT_FALSE(RunToTheEnd(400));
            EXPECT_TRUE(form_->running());
            form_->Cancel();
            EXPECT_FALSE(form_->running());
            EXPECT_EQ(form_->FileOpen(), 0);
            continue;
        }
        ASSERT_TRUE(RunToTheEnd());
        const bool ok = c.outcome == Success;
        EXPECT_EQ(stopCounter_, ok ? 1000 : 1002);
        EXPECT_EQ(upgradeState_, ok ? 12 : 13);
        EXPECT_EQ(form_->FileOpen(), 0);
        EXPECT_EQ(Has(log_.lines, "Recover process not be accept for router."), !ok);
        EXPECT_EQ(Has(log_.lines, " Recover Success"), ok);
        EXPECT_EQ(RecordKinds().back() == "reboot R!", ok);
        if (ok) {
            EXPECT_EQ(Received("A.BIN.tmp"), image);
            EXPECT_EQ(Received("B.BIN.tmp"), image);
            EXPECT_EQ(sim_->records()[0].dataOn69, 4u);  // nothing resent
        }
    }
}

TEST_F(TftpFormSim, RefusedBeforeAnythingIsSent) {
    struct Case {
        const char* what;
        std::string name;  // "" leaves the file out
        int64_t size;
        uint16_t attribute;
        std::string address;
        std::string line;  // in the log, before the failure line
    } cases[] = {
        {"image missing", "", 0, kTftpImage, "127.0.0.1", "File Open Error! "},
        {"nothing enabled for TFTP", "HTTP.BIN.tmp", 10,
         ATTR_UPGRADE | ATTR_NORMAL_CHECK | ATTR_DEFAULT, "127.0.0.1",
         "Ignore Upgrade File for TFTP check disable >>"},
        {"name of 32 characters", std::string(28, 'N') + ".tmp", 10, kTftpImage, "127.0.0.1",
         "File name too long for TFTP (32 characters, at most 31): "},
        {"block numbers would wrap", "HUGE.BIN.tmp", 33553408, kTftpImage, "127.0.0.1",
         "Upgrade file too large for TFTP (33553408 bytes, at most 33553407): "},
        {"router address not IPv4", "A.BIN.tmp", 10, kTftpImage, "router.local",
         "Router address is not an IPv4 address: router.local"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        StartRouter();
        std::string path = Path(c.name.empty() ? "MISSING.BIN.tmp" : c.name);
        if (!c.name.empty()) {
            Extract(c.name, {});
            std::filesystem::resize_file(path, static_cast<uintmax_t>(c.size));  // sparse
        }
        table_.add(path, c.attribute, 1);
        EXPECT_FALSE(Start(sim_->port(), c.address));
        // Failed at once, without waiting for a tick.
        EXPECT_EQ(stopCounter_, 1002);
        EXPECT_EQ(upgradeState_, 13);
        EXPECT_EQ(form_->FileOpen(), 0);
        EXPECT_FALSE(form_->running());
        ASSERT_GE(log_.lines.size(), 2u);
        EXPECT_EQ(log_.lines.back(), "Recover process not be accept for router.");
        const std::string& why = log_.lines[log_.lines.size() - 2];
        EXPECT_EQ(why.rfind(c.line, 0), 0u) << why;
        EXPECT_EQ(CountPrefix(log_.lines, "Sent "), 0u);
        PumpUntil([] { return false; }, 50);
        EXPECT_TRUE(sim_->records().empty());
    }
    // A path of 255 characters does not fit its field either.
    Fresh();
    StartRouter();
    table_.add("/" + std::string(244, 'p') + "/A.BIN.tmp", kTftpImage, 1);
    EXPECT_FALSE(Start(sim_->port()));
    EXPECT_EQ(stopCounter_, 1002);
    EXPECT_TRUE(Has(log_.lines, "Path too long for TFTP (255 characters, at most 254): /" +
                                    std::string(244, 'p') + "/A.BIN.tmp"));
}

// Stopped in the middle of an image, by Cancel() or by the halt descriptor
// a signal makes readable (while this thread may be far behind in its log):
// nothing more reaches the router, and the run counts exactly what the
// router took, the block in flight too, whose ACK comes late.
TEST_F(TftpFormSim, StoppedMidImageCountsWhatTheRouterTook) {
    for (const bool halted : {false, true}) {
        SCOPED_TRACE(halted ? "halt descriptor" : "Cancel()");
        Fresh();
        TftpSimOptions o;
        o.link.delayMs = 2;  // every ACK late: one is still on its way at the stop
        StartRouter(o);
        UniqueFd halt(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        ASSERT_TRUE(halt);
        form_->HaltFd = halted ? halt.get() : -1;
        table_.add(Extract("BIG.BIN.tmp", Pattern(size_t{4} << 20, 3)), kTftpImage, 1);
        ASSERT_TRUE(Start(sim_->port()));
        auto taken = [this] {
            const std::vector<TftpRecord> r = sim_->records();
            return r.empty() ? uint64_t{0} : r[0].size;
        };
        ASSERT_TRUE(PumpUntil([&] { return taken() >= 40 * 512; }, 10000));
        if (halted) {
            // Not a single event handled here: the transfer's thread stops alone.
            const uint64_t one = 1;
            ASSERT_EQ(::write(halt.get(), &one, sizeof one), 8);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            const uint64_t atHalt = taken();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_EQ(taken(), atHalt) << "blocks sent after the halt";
        }
        form_->Cancel();
        const uint64_t atCancel = taken();
        PumpUntil([] { return false; }, 100);
        EXPECT_EQ(taken(), atCancel) << "blocks sent after Cancel()";
        EXPECT_LT(atCancel, uint64_t{4} << 20);
        EXPECT_EQ(result_.status, TransportStatus::Cancelled);
        EXPECT_EQ(static_cast<uint64_t>(result_.bytesSent), atCancel);
        EXPECT_FALSE(form_->running());
        EXPECT_EQ(RecordKinds(), std::vector<std::string>{"write BIG.BIN.tmp incomplete"});
    }
}

TEST_F(TftpFormSim, ProgramEndsDuringTheRebootWait) {
    for (bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "form destroyed" : "cancelled");
        Fresh();
        StartRouter();
        form_->Timings.rebootWaitMs = 20000;  // far longer than the test may take
        table_.add(Extract("A.BIN.tmp", Pattern(100, 1)), kTftpImage, 1);
        // What the stop timer's tick does when the program ends during the
        // reboot wait, which is a timer's: no event loop of its own runs.
        size_t linesAtEnd = 0;
        int loopLevel = -1;
        QTimer ender;
        QObject::connect(&ender, &QTimer::timeout, [&] {
            if (stopCounter_ != 1001 || !form_) return;
            ender.stop();
            loopLevel = QThread::currentThread()->loopLevel();
            linesAtEnd = log_.lines.size();
            if (destroy)
                form_.reset();
            else
                form_->Cancel();
        });
        ender.start(5);
        ASSERT_TRUE(Start(sim_->port()));
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_TRUE(PumpUntil([&] { return !form_ || !form_->running(); }, 3000));
        // The wait has unwound: the tick that ended the program returned.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
        PumpUntil([] { return false; }, 50);
        EXPECT_EQ(log_.lines.size(), linesAtEnd);  // nothing written after the end
        EXPECT_EQ(stopCounter_, 1001);
        EXPECT_EQ(RecordKinds().back(), "reboot R!");
        EXPECT_EQ(loopLevel, 0) << "an event loop nested in the reboot wait";
    }
}

}  // namespace
}  // namespace fw::test
