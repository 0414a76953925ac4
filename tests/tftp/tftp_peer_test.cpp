// TftpUpgrade against a scripted router on loopback, for what a well-behaved
// loader never does: replies from another port, replies out of bounds or
// for the wrong block, an ERROR (failure at the next tick, which the test
// gives by hand), and an image that cannot be read whole.
#include <filesystem>

#include "tests/tftp/tftp_form_fixture.h"
#include "tests/tftp/udp_peer.h"

namespace fw::test {
namespace {

using V = std::vector<uint8_t>;

class TftpFormPeer : public TftpFormTest {
  protected:
    void SetUp() override {
        TftpFormTest::SetUp();
        form_->Timings.timerMs = 60000;  // ticks are given by hand
    }
    // The next datagram at the router's port 69, the form's events running.
    std::optional<V> AtRouter(int ms = 2000) {
        return router_.Receive(ms, nullptr, [] { QCoreApplication::processEvents(); });
    }
    // The router answers from another port, as the loaders do.
    void Reply(const V& bytes) { ASSERT_TRUE(answerer_.Send(bytes, form_->localPort())); }

    UdpPeer router_;    // plays port 69
    UdpPeer answerer_;  // the port the router answers from
};

TEST_F(TftpFormPeer, OnlyTheAckOfTheLastDatagramMovesTheTransfer) {
    const auto image = Pattern(1025, 7);
    table_.add(Extract("A.BIN.tmp", image), kTftpImage, 1);
    ASSERT_TRUE(Start(router_.port()));
    ASSERT_EQ(AtRouter(), WriteRequest("A.BIN.tmp"));

    V tooLong = AckDatagram(0);
    tooLong.resize(517);
    Reply(tooLong);         // longer than any reply: ignored without reading it
    Reply({0, 4, 0});       // shorter than a header
    Reply(AckDatagram(1));  // a block not sent yet
    Reply(DataDatagram(0, {}));
    EXPECT_FALSE(AtRouter(150));

    Reply(AckDatagram(0));
    EXPECT_EQ(AtRouter(), DataDatagram(1, Bytes(image.data(), 512)));
    Reply(AckDatagram(0));  // a duplicate: nothing is resent
    Reply(AckDatagram(2));
    EXPECT_FALSE(AtRouter(150));
    Reply(AckDatagram(1));
    EXPECT_EQ(AtRouter(), DataDatagram(2, Bytes(image.data() + 512, 512)));
    Reply(AckDatagram(2));
    EXPECT_EQ(AtRouter(), DataDatagram(3, Bytes(image.data() + 1024, 1)));
    EXPECT_EQ(stopCounter_, 0);  // each acknowledged block is progress
    Reply(AckDatagram(3));
    ASSERT_TRUE(PumpUntil([this] { return form_->TftpState() == kTftpAllSent; }, 2000));
    EXPECT_EQ(upgradeState_, 11);  // success waits for the tick

    form_->TFTPTimerTimer();
    EXPECT_EQ(upgradeState_, 12);
    EXPECT_EQ(stopCounter_, 1001);  // the router reboots; the run ends after the waits
    ASSERT_TRUE(RunToTheEnd());
    EXPECT_EQ(stopCounter_, 1000);
    EXPECT_EQ(AtRouter(), RebootRequest());
    EXPECT_FALSE(answerer_.Receive(50));  // everything went to port 69
}

// Another router, or another run's transfer on this machine, may send to
// the form's port: only the router written to is heard, and once it has
// answered, only from the port it answered from.
TEST_F(TftpFormPeer, OnlyTheRouterWrittenToAndItsTransferPortAreHeard) {
    const auto image = Pattern(1025, 3);
    table_.add(Extract("A.BIN.tmp", image), kTftpImage, 1);
    ASSERT_TRUE(Start(router_.port()));
    ASSERT_EQ(AtRouter(), WriteRequest("A.BIN.tmp"));
    UdpPeer otherHost(INADDR_LOOPBACK + 1);  // 127.0.0.2
    ASSERT_TRUE(otherHost.Send(AckDatagram(0), form_->localPort()));
    EXPECT_FALSE(AtRouter(150));

    Reply(AckDatagram(0));
    EXPECT_EQ(AtRouter(), DataDatagram(1, Bytes(image.data(), 512)));
    UdpPeer otherPort;  // the router's address, another transfer's port
    ASSERT_TRUE(otherPort.Send(AckDatagram(1), form_->localPort()));
    EXPECT_FALSE(AtRouter(150));
    Reply(AckDatagram(1));
    EXPECT_EQ(AtRouter(), DataDatagram(2, Bytes(image.data() + 512, 512)));
}

TEST_F(TftpFormPeer, ErrorFailsAtTheNextTick) {
    table_.add(Extract("A.BIN.tmp", Pattern(2000, 1)), kTftpImage, 1);
    ASSERT_TRUE(Start(router_.port()));
    ASSERT_EQ(AtRouter(), WriteRequest("A.BIN.tmp"));
    Reply(AckDatagram(0));
    ASSERT_TRUE(AtRouter());
    EXPECT_EQ(form_->FileOpen(), 1);
    progress_.position = 5;
    Reply(ErrorDatagram(2, "Access violation"));
    ASSERT_TRUE(PumpUntil([this] { return form_->TftpState() == kTftpFailure; }, 2000));
    // Nothing logged yet; the file is closed at once.
    EXPECT_EQ(form_->FileOpen(), 0);
    EXPECT_EQ(progress_.position, 0);
    EXPECT_EQ(upgradeState_, 11);
    EXPECT_NE(stopCounter_, 1002);
    EXPECT_FALSE(Has(log_.lines, "Recover process not be accept for router."));

    form_->TFTPTimerTimer();
    EXPECT_EQ(stopCounter_, 1002);
    EXPECT_EQ(upgradeState_, 13);
    EXPECT_EQ(log_.lines.back(), "Recover process not be accept for router.");
    EXPECT_FALSE(form_->running());
    EXPECT_FALSE(AtRouter(100));  // no reboot request after a failure
}

TEST_F(TftpFormPeer, BlockThatCannotBeReadWholeIsNotSent) {
    const std::string path = Extract("A.BIN.tmp", Pattern(1024, 2));
    table_.add(path, kTftpImage, 1);
    ASSERT_TRUE(Start(router_.port()));
    ASSERT_EQ(AtRouter(), WriteRequest("A.BIN.tmp"));
    std::filesystem::resize_file(path, 100);  // the file shrinks under the transfer
    Reply(AckDatagram(0));
    ASSERT_TRUE(PumpUntil([this] { return form_->TftpState() == kTftpFailure; }, 2000));
    EXPECT_TRUE(Has(log_.lines, "Read Error"));
    EXPECT_FALSE(AtRouter(150));  // not a byte of block 1
    Reply(AckDatagram(0));        // nor for a repeated ACK
    EXPECT_FALSE(AtRouter(100));
    form_->TFTPTimerTimer();
    EXPECT_EQ(stopCounter_, 1002);
    EXPECT_EQ(upgradeState_, 13);
}

TEST_F(TftpFormPeer, OneRunAtATime) {
    table_.add(Extract("A.BIN.tmp", Pattern(10, 1)), kTftpImage, 1);
    ASSERT_TRUE(Start(router_.port()));
    ASSERT_TRUE(AtRouter());
    const size_t lines = log_.lines.size();
    std::atomic<uint16_t> otherCounter{5}, otherState{0};
    UpgradeJob other;
    other.package = table_;
    other.routerAddress = "127.0.0.1";
    EXPECT_FALSE(form_->StartTftpUpgrade(other, ReportTo(otherCounter, otherState),
                                         DoneTo(otherCounter, otherState)));
    // The second call touched nothing; the first run goes on.
    EXPECT_EQ(otherCounter, 5);
    EXPECT_EQ(form_->FileOpen(), 1);
    EXPECT_EQ(log_.lines.size(), lines);
    Reply(AckDatagram(0));
    EXPECT_EQ(AtRouter(), DataDatagram(1, Pattern(10, 1)));
}

}  // namespace
}  // namespace fw::test
