// TftpUpgrade with resends and options against routersim's recovery server
// in-process on loopback, over a bad link the server plays (loss, late and
// doubled answers), and against servers that grant, cap, ignore or refuse
// the options: the image arrives whole, or the run ends with its line.
#include "tests/tftp/tftp_form_fixture.h"
#include "tools/routersim/tftp/tftp_sim.h"

namespace fw::test {
namespace {

using sim::TftpSim;
using sim::TftpSimOptions;
using Mode = TftpSimOptions::Options;

// Each case gets a fresh routersim recovery server writing into its own temporary directory, and
// the run's datagrams and resulting files are checked against what that server recorded.
class TftpTunedSim : public TftpFormTest {
  protected:
    // ASSERT failures return from this helper only, so a failed start leaves sim_ null or
    // unstarted and the calling test must stop on its own checks.
    void StartRouter(TftpSimOptions o) {
        // The previous server is destroyed before the new directory and server are made, so two
        // servers never run at once across cases.
        sim_.reset();
        std::string error;
        routerDir_ = TempDir::Create(TempRootFromEnvironment(), &error);
        ASSERT_TRUE(routerDir_) << error;
        sim::RouterConfig router;
        router.mode = "recovery";
        router.recordDir = routerDir_->path();
        // Any port a case set is overridden; the test then starts the transfer at sim_->port(),
        // whatever port the server ended up on.
        o.port = 0;
        sim_ = std::make_unique<TftpSim>(router, o);
        ASSERT_TRUE(sim_->start(&error)) << error;
    }
    std::unique_ptr<TempDir> routerDir_;
    std::unique_ptr<TftpSim> sim_;
};

TEST_F(TftpTunedSim, ImageArrivesWholeOverABadLinkAndWhateverTheRouterMakesOfOptions) {
    struct Case {
        const char* what;
        // Captureless lambdas in the table convert to these plain function pointers; one edits the
        // server's options, the other the client's asked options.
        void (*router)(TftpSimOptions&);
        void (*asked)(TftpOptions&);
        // Checked with CountPrefix, so a prefix is enough: "No answer from router, sending block "
        // matches whichever block was resent.
        const char* line;  // a line the run must log ("" none)
        // Whether the server recorded DATA on its transfer port (options granted) rather than on
        // port 69 (ignored, refused or plain lock-step).
        bool viaTransferPort;
    } cases[] = {
        {"5 % of DATA lost, answers 1 ms late, lock-step with resends",
         [](TftpSimOptions& o) {
             o.link.dataLoss = 5;
             o.link.delayMs = 1;
             o.link.seed = 7;
         },
         [](TftpOptions& t) {
             t.retries = 5;
             // A short 30 ms first wait lets the resends of a lossy link finish well inside the
             // 30000 ms run limit.
             t.timeoutMs = 30;
         },
         "No answer from router, sending block ", false},
        {"answers lost or doubled, a granted window",
         [](TftpSimOptions& o) {
             o.options = Mode::Grant;
             o.link.ackLoss = 5;
             o.link.duplicate = 20;
             o.link.dataLoss = 2;
         },
         [](TftpOptions& t) {
             t.retries = 5;
             t.timeoutMs = 30;
             t.windowSize = 8;
             t.blockSize = 1024;
             t.transferSize = true;
         },
         "Router took the TFTP options: blocks of 1024 bytes, 8 at a time", true},
        {"a router that caps the options",
         [](TftpSimOptions& o) {
             o.options = Mode::Grant;
             // The caps sit below the asked 1428 bytes and window 8, so the client must accept the
             // smaller grant, as the expected line with 600 and 4 shows.
             o.maxBlockSize = 600;
             o.maxWindowSize = 4;
         },
         [](TftpOptions& t) {
             t.windowSize = 8;
             t.blockSize = 1428;
         },
         "Router took the TFTP options: blocks of 600 bytes, 4 at a time", true},
        {"a router that ignores them", [](TftpSimOptions&) {},
         [](TftpOptions& t) {
             t.windowSize = 8;
             t.blockSize = 1428;
         },
         "Router ignored the TFTP options: blocks of 512 bytes, one at a time", false},
        {"a router that refuses them", [](TftpSimOptions& o) { o.options = Mode::Refuse; },
         [](TftpOptions& t) { t.windowSize = 8; },
         "Router refused the TFTP options (error 8: option negotiation refused): plain write "
         "request",
         false},
    };
    // 307277 bytes leave a short last block at every block size tried: 600 full blocks of 512 plus
    // 77, 300 of 1024 plus 77, 512 of 600 plus 77.
    const auto image = Pattern(300 * 1024 + 77, 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        TftpSimOptions o;
        c.router(o);
        StartRouter(o);
        // Cleared before each case so options asked by an earlier case do not carry over.
        tftpOptions_ = {};
        c.asked(tftpOptions_);
        table_.add(Extract("A.BIN.tmp", image), kTftpImage, 1);
        ASSERT_TRUE(Start(sim_->port()));
        ASSERT_TRUE(RunToTheEnd(30000));
        EXPECT_EQ(stopCounter_, 1000);
        EXPECT_EQ(ReadFile(routerDir_->path() + "/A.BIN.tmp"), image);
        EXPECT_GE(CountPrefix(log_.lines, c.line), 1u);
        // The last record is expected to be the reboot and the one before it the write of the
        // image, hence the check for at least two.
        const std::vector<sim::TftpRecord> records = sim_->records();
        ASSERT_GE(records.size(), 2u);
        const sim::TftpRecord& r = records[records.size() - 2];
        EXPECT_EQ(r.kind, "write");
        EXPECT_EQ(r.dataOnTransfer > 0, c.viaTransferPort);
        EXPECT_EQ(r.dataOn69 > 0, !c.viaTransferPort);
        EXPECT_EQ(records.back().kind, "reboot");
    }
}

TEST_F(TftpTunedSim, SilentRouterEndsTheRunWithTheTries) {
    TftpSimOptions o;
    // Every DATA block is lost, so with 2 retries block 1 is sent three times and the run then
    // ends with the give-up line.
    o.link.dataLoss = 100;
    StartRouter(o);
    tftpOptions_.retries = 2;
    tftpOptions_.timeoutMs = 20;
    table_.add(Extract("A.BIN.tmp", Pattern(5000, 1)), kTftpImage, 1);
    ASSERT_TRUE(Start(sim_->port()));
    ASSERT_TRUE(RunToTheEnd(5000));
    EXPECT_EQ(stopCounter_, 1002);
    EXPECT_EQ(upgradeState_, 13);
    EXPECT_TRUE(Has(log_.lines, "TFTP gave up: no answer to block 1 after 3 tries"));
    EXPECT_EQ(log_.lines.back(), "Recover process not be accept for router.");
}

// The failure the run reports is the one the log gave, with the bytes the
// router acknowledged: those of a first image taken whole and four blocks of
// the second, whose fifth block it never acknowledges.
TEST_F(TftpTunedSim, GivingUpSaysWhyAndHowMuchTheRouterTook) {
    // The server withholds ACK 5 of its second file, so the first image arrives whole and the
    // second stops after four acknowledged 512-byte blocks: 1500 + 2048 = 3548 bytes.
    TftpSimOptions o;
    o.dropAck = 5;
    o.faultFile = 2;
    StartRouter(o);
    tftpOptions_.retries = 2;
    tftpOptions_.timeoutMs = 20;
    table_.add(Extract("A.BIN.tmp", Pattern(1500, 1)), kTftpImage, 1);
    table_.add(Extract("B.BIN.tmp", Pattern(5000, 2)), kTftpImage, 1);
    ASSERT_TRUE(Start(sim_->port()));
    ASSERT_TRUE(RunToTheEnd(5000));
    EXPECT_EQ(result_.lastError, "TFTP gave up: no answer to block 5 after 3 tries");
    EXPECT_EQ(result_.bytesSent, 1500 + 4 * 512);
}

}  // namespace
}  // namespace fw::test
