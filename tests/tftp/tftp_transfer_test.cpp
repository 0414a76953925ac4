// The transfer with options and resends, without sockets: the write
// request's options, the router's answers (OACK, ACK 0, ERROR), windows,
// resends and the block limit, as tables of events and the datagrams each
// one sends.
#include "tftp/tftp_transfer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tftp/tftp_wire.h"

namespace fw {
namespace {

using V = std::vector<uint8_t>;

V Text(const std::string& s) {
    return V(s.begin(), s.end());
}

// "00 06" then name/value pairs, each zero-terminated.
V OptionAck(const std::vector<std::string>& fields) {
    V out{0, kOpOptionAck};
    for (const std::string& f : fields) {
        out.insert(out.end(), f.begin(), f.end());
        out.push_back(0);
    }
    return out;
}

TEST(TftpOptions, WriteRequestCarriesTheAskedOptionsBehindTheMode) {
    const V plain = WriteRequest("FW.BIN.tmp");
    EXPECT_EQ(WriteRequestWithOptions("FW.BIN.tmp", TftpOptions{}, 1000), plain);
    TftpOptions resendsOnly;
    resendsOnly.retries = 5;
    EXPECT_EQ(WriteRequestWithOptions("FW.BIN.tmp", resendsOnly, 1000), plain);

    TftpOptions all;
    all.blockSize = 1428;
    all.windowSize = 8;
    all.transferSize = true;
    V expected = plain;
    for (const char* field : {"blksize", "1428", "windowsize", "8", "tsize", "2097152"}) {
        const V t = Text(field);
        expected.insert(expected.end(), t.begin(), t.end());
        expected.push_back(0);
    }
    EXPECT_EQ(WriteRequestWithOptions("FW.BIN.tmp", all, 2097152), expected);
}

TEST(TftpOptions, OptionAckIsReadOnlyWhenEveryFieldEnds) {
    EXPECT_EQ(ReadOptionAck(OptionAck({"BlkSize", "1024", "windowsize", "8"})),
              (OptionList{{"blksize", "1024"}, {"windowsize", "8"}}));
    EXPECT_EQ(ReadOptionAck(OptionAck({})), OptionList{});
    V cut = OptionAck({"blksize", "1024"});
    cut.pop_back();
    EXPECT_FALSE(ReadOptionAck(cut));
    EXPECT_FALSE(ReadOptionAck(OptionAck({"", "1"})));
    EXPECT_FALSE(ReadOptionAck(AckDatagram(0)));
}

TEST(TftpOptions, GrantIsCheckedAgainstWhatWasAsked) {
    TftpOptions asked;
    asked.blockSize = 1428;
    asked.windowSize = 8;
    asked.transferSize = true;
    struct Case {
        OptionList granted;
        uint32_t block, window;
        std::string problem;  // its start
    };
    const Case cases[] = {
        {{}, 512, 1, ""},  // nothing granted: the defaults
        {{{"blksize", "1428"}, {"windowsize", "8"}, {"tsize", "5000"}}, 1428, 8, ""},
        {{{"blksize", "1024"}, {"windowsize", "4"}}, 1024, 4, ""},  // capped by the router
        {{{"blksize", "1500"}}, 512, 1, "block size not as asked"},
        {{{"blksize", "7"}}, 512, 1, "block size not as asked"},
        {{{"blksize", "+1024"}}, 512, 1, "block size not as asked"},
        {{{"windowsize", "0"}}, 512, 1, "window size not as asked"},
        {{{"windowsize", "9"}}, 512, 1, "window size not as asked"},
        {{{"tsize", "4999"}}, 512, 1, "transfer size not as sent"},
        {{{"timeout", "1"}}, 512, 1, "option not asked for"},
    };
    for (const Case& c : cases) {
        const Negotiated n = AcceptOptionAck(asked, c.granted, 5000);
        SCOPED_TRACE(c.granted.empty() ? "none" : c.granted[0].first + "=" + c.granted[0].second);
        EXPECT_EQ(n.problem.substr(0, c.problem.size()), c.problem);
        EXPECT_EQ(n.problem.empty(), c.problem.empty());
        if (c.problem.empty()) {
            EXPECT_EQ(n.blockSize, c.block);
            EXPECT_EQ(n.windowSize, c.window);
        }
    }
    // An option that was not asked is refused even when it is known.
    EXPECT_FALSE(AcceptOptionAck(TftpOptions{}, {{"blksize", "512"}}, 1).problem.empty());
}

TEST(TftpOptions, ImageLimitFollowsTheBlockSize) {
    EXPECT_EQ(TftpImageSizeLimit(TftpOptions{}), kTftpMaxImageSize);  // the plain transfer
    TftpOptions o;
    o.retries = 3;
    EXPECT_EQ(TftpImageSizeLimit(o), 65535 * 512 - 1);
    o.blockSize = 1024;
    EXPECT_EQ(TftpImageSizeLimit(o), 65535 * 1024 - 1);
    o.blockSize = kMaxBlockSize;
    EXPECT_EQ(TftpImageSizeLimit(o), std::numeric_limits<int32_t>::max());
    EXPECT_TRUE(IsOptionRefusal(8, ""));
    EXPECT_TRUE(IsOptionRefusal(0, "Unknown OPTION blksize"));
    EXPECT_FALSE(IsOptionRefusal(2, "Access violation"));
}

TEST(ResendSchedule, WaitDoublesUntilTheResendsRunOut) {
    ResendSchedule s(100, 3);
    EXPECT_EQ(s.Restart(), 100);
    std::vector<int> waits;
    for (ResendSchedule::Expiry e = s.Expired(); e.resend; e = s.Expired())
        waits.push_back(e.waitMs);
    EXPECT_EQ(waits, (std::vector<int>{200, 400, 800}));
    EXPECT_EQ(s.tries(), 4);      // the first send and three resends
    EXPECT_EQ(s.Restart(), 100);  // an answer starts the count over
    EXPECT_EQ(s.tries(), 1);

    ResendSchedule off(100, -1);
    EXPECT_EQ(off.Restart(), 0);
    EXPECT_FALSE(off.Expired().resend);
    ResendSchedule never(100, 0);
    never.Restart();
    EXPECT_FALSE(never.Expired().resend);
}

// Drives a TftpTransfer over an image in memory and describes what each
// event sends: "W" a plain write request, "W+" one with options, "D3/512"
// DATA block 3 of 512 bytes, "E8" an ERROR; "|done", "|failed" its end.
class Driver {
  public:
    Driver(const TftpOptions& asked, size_t size) : image_(size) {
        for (size_t i = 0; i < size; ++i) image_[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
        transfer_ =
            std::make_unique<TftpTransfer>(asked, "FW.BIN.tmp", static_cast<int64_t>(size),
                                           [this](int64_t offset, size_t length, uint8_t* out) {
                                               if (failRead_) return false;
                                               std::memcpy(out, image_.data() + offset, length);
                                               return true;
                                           });
    }
    std::string Start() { return Describe(transfer_->Start()); }
    std::string Reply(const V& d, uint16_t port = 69) {
        return Describe(transfer_->OnReply(d, port));
    }
    std::string Ack(uint16_t block, uint16_t port = 69) { return Reply(AckDatagram(block), port); }
    std::string Timeout() { return Describe(transfer_->OnTimeout()); }

    TftpTransfer& transfer() { return *transfer_; }
    std::vector<std::string> log;
    int lastWait = -1;
    V received;  // the image as the DATA blocks carry it, in block order
    bool failRead_ = false;

  private:
    std::string Describe(const TftpTransfer::Step& step) {
        log.insert(log.end(), step.log.begin(), step.log.end());
        lastWait = step.waitMs;
        std::string out;
        for (const V& d : step.sends) {
            if (!out.empty()) out += " ";
            const uint16_t op = *ReadBE16(d, 0);
            const uint16_t word = ReadBE16(d, 2).value_or(0);
            if (op == kOpWriteRequest) {
                out += d == WriteRequest("FW.BIN.tmp") ? "W" : "W+";
            } else if (op == kOpData) {
                out += "D" + std::to_string(word) + "/" + std::to_string(d.size() - 4);
                const size_t at = size_t{word - 1u} * transfer_->blockSize();
                if (received.size() < at + d.size() - 4) received.resize(at + d.size() - 4);
                std::copy(d.begin() + 4, d.end(), received.begin() + static_cast<long>(at));
            } else if (op == kOpError) {
                out += "E" + std::to_string(word);
            }
        }
        if (step.end == TftpTransfer::End::ImageDone) out += "|done";
        if (step.end == TftpTransfer::End::Failed) out += "|failed";
        return out;
    }
    V image_;
    std::unique_ptr<TftpTransfer> transfer_;

  public:
    const V& image() const { return image_; }
};

TEST(TftpTransfer, LockStepResendsOnlyAfterASilence) {
    TftpOptions o;
    o.retries = 2;
    o.timeoutMs = 100;
    Driver d(o, 1024);  // blocks 1 and 2 full, block 3 empty
    EXPECT_EQ(d.Start(), "W");
    EXPECT_EQ(d.lastWait, 100);
    EXPECT_EQ(d.Timeout(), "W");  // the request again
    EXPECT_EQ(d.lastWait, 200);
    EXPECT_EQ(d.Ack(0, 4000), "D1/512");  // plain: any port, no options asked
    EXPECT_EQ(d.lastWait, 100);           // the answer starts the count over
    EXPECT_EQ(d.Ack(0), "");              // a duplicate sends nothing
    EXPECT_EQ(d.Ack(2), "");              // a block not sent yet
    EXPECT_EQ(d.Timeout(), "D1/512");
    EXPECT_EQ(d.Ack(1), "D2/512");
    EXPECT_EQ(d.Ack(1), "");  // no sorcerer's apprentice
    EXPECT_EQ(d.Ack(1), "");
    EXPECT_EQ(d.Ack(2), "D3/0");
    EXPECT_EQ(d.Ack(3), "|done");
    EXPECT_EQ(d.lastWait, 0);
    EXPECT_EQ(d.Ack(3), "");
    EXPECT_EQ(d.Timeout(), "");
    EXPECT_EQ(d.received, d.image());
}

TEST(TftpTransfer, GivesUpWithTheNumberOfTries) {
    TftpOptions o;
    o.retries = 2;
    o.timeoutMs = 50;
    Driver d(o, 600);
    d.Start();
    d.Ack(0);
    EXPECT_EQ(d.Timeout(), "D1/512");
    EXPECT_EQ(d.Timeout(), "D1/512");
    EXPECT_EQ(d.Timeout(), "|failed");
    EXPECT_EQ(d.log.back(), "TFTP gave up: no answer to block 1 after 3 tries");
    EXPECT_EQ(d.Ack(1), "");  // ended

    Driver silent(o, 600);
    silent.Start();
    silent.Timeout();
    silent.Timeout();
    EXPECT_EQ(silent.Timeout(), "|failed");
    EXPECT_EQ(silent.log.back(), "TFTP gave up: no answer to the write request after 3 tries");
}

TEST(TftpTransfer, WindowFromTheTransferPortGoesBackOnAnEarlierAck) {
    TftpOptions o;
    o.windowSize = 8;
    o.blockSize = 1428;
    Driver d(o, 10 * 1024 + 100);  // 11 blocks of 1024 once the router caps it
    EXPECT_EQ(d.Start(), "W+");
    EXPECT_EQ(d.lastWait, 0);       // no resends asked: no timer
    EXPECT_EQ(d.Ack(1, 3000), "");  // nothing sent yet, nothing moves
    EXPECT_EQ(d.Reply(OptionAck({"blksize", "1024", "windowsize", "4"}), 3000),
              "D1/1024 D2/1024 D3/1024 D4/1024");
    EXPECT_EQ(d.transfer().peerPort(), 3000);
    EXPECT_EQ(d.Ack(4, 69), "");  // not the transfer port
    EXPECT_EQ(d.Ack(4, 3000), "D5/1024 D6/1024 D7/1024 D8/1024");
    EXPECT_EQ(d.Ack(6, 3000), "D7/1024 D8/1024 D9/1024 D10/1024");  // 7 was lost
    EXPECT_EQ(d.Ack(6, 3000), "");                                  // a duplicate
    EXPECT_EQ(d.Ack(10, 3000), "D11/100");
    EXPECT_EQ(d.Ack(11, 3000), "|done");
    EXPECT_EQ(d.received, d.image());
    EXPECT_EQ(d.log.front(), "Router took the TFTP options: blocks of 1024 bytes, 4 at a time");
}

TEST(TftpTransfer, RouterWithoutOptionsGetsThePlainTransfer) {
    TftpOptions o;
    o.blockSize = 1428;
    o.windowSize = 8;
    // It ignores them: ACK 0, 512-byte lock-step to the request port.
    Driver ignoring(o, 1000);
    EXPECT_EQ(ignoring.Start(), "W+");
    EXPECT_EQ(ignoring.Ack(0, 5000), "D1/512");
    EXPECT_EQ(ignoring.transfer().peerPort(), 0);
    EXPECT_EQ(ignoring.Ack(1, 5001), "D2/488");
    EXPECT_EQ(ignoring.log.front(),
              "Router ignored the TFTP options: blocks of 512 bytes, one at a time");

    // It refuses them: asked again without, then the same.
    Driver refusing(o, 1000);
    refusing.Start();
    EXPECT_EQ(refusing.Reply(ErrorDatagram(8, "no options")), "W");
    EXPECT_EQ(refusing.Reply(ErrorDatagram(8, "no options")), "|failed");  // not twice
    Driver refusing2(o, 1000);
    refusing2.Start();
    EXPECT_EQ(refusing2.Reply(ErrorDatagram(0, "Unsupported option(s) requested")), "W");
    EXPECT_EQ(refusing2.Ack(0), "D1/512");

    // Any other error ends the image.
    Driver denied(o, 1000);
    denied.Start();
    EXPECT_EQ(denied.Reply(ErrorDatagram(2, "Access violation")), "|failed");
    EXPECT_EQ(denied.log.back(), "Router error 2: Access violation");
}

TEST(TftpTransfer, OptionAckOutsideWhatWasAskedIsRefused) {
    TftpOptions o;
    o.blockSize = 1024;
    Driver d(o, 1000);
    d.Start();
    EXPECT_EQ(d.Reply(OptionAck({"blksize", "2048"}), 3000), "E8|failed");
    EXPECT_EQ(d.log.back(), "Router's TFTP options refused: block size not as asked: blksize 2048");

    TftpOptions resendsOnly;
    resendsOnly.retries = 1;
    Driver plain(resendsOnly, 1000);
    plain.Start();
    EXPECT_EQ(plain.Reply(OptionAck({"blksize", "512"}), 3000), "E8|failed");
}

TEST(TftpTransfer, BlockNumbersGoToTheirEndAndNoFurther) {
    // 65,535 blocks of 8 bytes, the last one short: the largest image.
    TftpOptions o;
    o.blockSize = 8;
    o.windowSize = kMaxWindowSize;
    Driver d(o, 65535 * 8 - 1);
    d.Start();
    d.Reply(OptionAck({"blksize", "8", "windowsize", "65535"}), 3000);
    EXPECT_EQ(d.transfer().blockCount(), 65535u);
    EXPECT_EQ(d.Ack(65535, 3000), "|done");
    EXPECT_EQ(d.received, d.image());

    // One byte more needs block 65536: refused before anything is sent.
    Driver tooLarge(o, 65535 * 8);
    EXPECT_EQ(tooLarge.Start(), "|failed");
    EXPECT_EQ(tooLarge.log.back(),
              "Upgrade file too large for TFTP blocks of 8 bytes (524280 bytes, at most 524279)");

    // Fits the asked block size but not the 512 bytes of a router without
    // options: ended with an ERROR to the router.
    TftpOptions big;
    big.blockSize = 1024;
    Driver fallback(big, 65535 * 512);
    EXPECT_EQ(fallback.Start(), "W+");
    EXPECT_EQ(fallback.Ack(0), "E0|failed");
}

TEST(TftpTransfer, ReadErrorEndsTheImage) {
    TftpOptions o;
    o.retries = 1;
    Driver d(o, 2000);
    d.Start();
    d.failRead_ = true;
    EXPECT_EQ(d.Ack(0), "|failed");
    EXPECT_EQ(d.log.back(), "Read Error");
}

}  // namespace
}  // namespace fw
