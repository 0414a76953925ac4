// TftpUpgrade with resends and options against a scripted router on
// loopback: the resent datagrams and the line that ends the run when the
// router stays silent, and a window of large blocks sent to the port the
// router's OACK came from.
#include <cstring>

#include "tests/tftp/tftp_form_fixture.h"
#include "tests/tftp/udp_peer.h"
#include "tftp/tftp_options.h"

namespace fw::test {
namespace {

using V = std::vector<uint8_t>;

// DATA of any block size.
V Data(uint16_t block, const V& image, size_t from, size_t n) {
    V d{0, 3, static_cast<uint8_t>(block >> 8), static_cast<uint8_t>(block)};
    d.insert(d.end(), image.begin() + static_cast<long>(from),
             image.begin() + static_cast<long>(from + n));
    return d;
}

class TftpTuned : public TftpFormTest {
  protected:
    void SetUp() override {
        TftpFormTest::SetUp();
        form_->Timings.timerMs = 60000;  // ticks are given by hand
    }
    std::optional<V> At(UdpPeer& peer, int ms = 2000) {
        return peer.Receive(ms, nullptr, [] { QCoreApplication::processEvents(); });
    }
    void Reply(const V& bytes) { ASSERT_TRUE(answerer_.Send(bytes, form_->localPort())); }

    UdpPeer router_;    // plays port 69
    UdpPeer answerer_;  // the router's transfer port
};

TEST_F(TftpTuned, SilenceIsAnsweredByResendsThenOneLine) {
    tftpOptions_.retries = 2;
    tftpOptions_.timeoutMs = 40;
    const auto image = Pattern(700, 3);
    table_.add(Extract("A.BIN.tmp", image), kTftpImage, 1);
    ASSERT_TRUE(Start(router_.port()));
    // No options asked: the plain request, sent again after the silence.
    EXPECT_EQ(At(router_), WriteRequest("A.BIN.tmp"));
    EXPECT_EQ(At(router_), WriteRequest("A.BIN.tmp"));
    Reply(AckDatagram(0));
    Reply(AckDatagram(0));  // a duplicate: block 1 leaves once for it
    const V block1 = DataDatagram(1, Bytes(image.data(), 512));
    EXPECT_EQ(At(router_), block1);
    // Then silence: two resends, 40 and 80 ms apart, and the run fails.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(At(router_), block1);
    EXPECT_EQ(At(router_), block1);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(110));
    ASSERT_TRUE(PumpUntil([this] { return form_->TftpState() == kTftpFailure; }, 2000));
    EXPECT_FALSE(At(router_, 200));
    EXPECT_TRUE(Has(log_.lines, "TFTP gave up: no answer to block 1 after 3 tries"));
    form_->TFTPTimerTimer();
    EXPECT_EQ(stopCounter_, 1002);
    EXPECT_EQ(upgradeState_, 13);
}

TEST_F(TftpTuned, GrantedWindowGoesToTheTransferPort) {
    tftpOptions_.blockSize = 1024;
    tftpOptions_.windowSize = 2;
    tftpOptions_.transferSize = true;
    const auto image = Pattern(2500, 9);
    table_.add(Extract("A.BIN.tmp", image), kTftpImage, 1);
    ASSERT_TRUE(Start(router_.port()));
    EXPECT_EQ(At(router_), WriteRequestWithOptions("A.BIN.tmp", tftpOptions_, 2500));
    V oack{0, 6};
    for (const char* f : {"blksize", "1024", "windowsize", "2", "tsize", "2500"})
        oack.insert(oack.end(), f, f + std::strlen(f) + 1);
    Reply(oack);
    EXPECT_EQ(At(answerer_), Data(1, image, 0, 1024));
    EXPECT_EQ(At(answerer_), Data(2, image, 1024, 1024));
    Reply(AckDatagram(2));
    EXPECT_EQ(At(answerer_), Data(3, image, 2048, 452));
    EXPECT_FALSE(At(router_, 100));  // nothing more to port 69
    Reply(AckDatagram(3));
    ASSERT_TRUE(PumpUntil([this] { return form_->TftpState() == kTftpAllSent; }, 2000));
    form_->TFTPTimerTimer();
    EXPECT_EQ(At(router_), RebootRequest());  // the reboot request goes to port 69
    ASSERT_TRUE(RunToTheEnd());
    EXPECT_EQ(stopCounter_, 1000);
    EXPECT_TRUE(Has(log_.lines, "Recv : 2"));
    EXPECT_FALSE(Has(log_.lines, "Recv : 1"));
}

}  // namespace
}  // namespace fw::test
