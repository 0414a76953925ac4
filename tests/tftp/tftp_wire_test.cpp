// TFTP datagrams byte for byte, the bounds of what is read, the limits of
// one transfer and the client's decision on each reply.
#include "tftp/tftp_wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fw {
namespace {

using V = std::vector<uint8_t>;

// The string's bytes without a terminating zero; callers append the zero themselves.
V Text(const std::string& s) {
    return V(s.begin(), s.end());
}

TEST(TftpWire, DatagramBytes) {
    // A write request is opcode 2, the name, a zero, "octet" and a zero, which is why the size is
    // the name's length plus 9 (2 + 1 + 5 + 1).
    EXPECT_EQ(WriteRequest("ab.BIN.tmp"), V({0, 2, 'a', 'b', '.', 'B', 'I', 'N', '.', 't', 'm', 'p',
                                             0, 'o', 'c', 't', 'e', 't', 0}));
    EXPECT_EQ(WriteRequest("ab.BIN.tmp").size(), std::string("ab.BIN.tmp").size() + 9);
    // The reboot request is a read request (opcode 1) for the name "R!" in octet mode.
    EXPECT_EQ(RebootRequest(), V({0, 1, 'R', '!', 0, 'o', 'c', 't', 'e', 't', 0}));
    EXPECT_EQ(AckDatagram(0xABCD), V({0, 4, 0xAB, 0xCD}));
    EXPECT_EQ(ErrorDatagram(3, "full"), V({0, 5, 0, 3, 'f', 'u', 'l', 'l', 0}));

    // DATA: the header, then at most 512 bytes; the last block of a file
    // whose size is a multiple of 512 is the bare 4-byte header.
    V block(600);
    // A varied byte pattern, so a misplaced or shifted byte in the payload shows up in the
    // comparisons.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7);
    // The 600-byte input is cut to its first 512 bytes, giving 4 + 512 = 516.
    const V full = DataDatagram(0x0102, block);
    ASSERT_EQ(full.size(), 516u);
    EXPECT_EQ(V(full.begin(), full.begin() + 4), V({0, 3, 1, 2}));
    EXPECT_EQ(V(full.begin() + 4, full.end()), V(block.begin(), block.begin() + 512));
    EXPECT_EQ(DataDatagram(3, Bytes(block.data(), 5)),
              V({0, 3, 0, 3, block[0], block[1], block[2], block[3], block[4]}));
    // The highest block number, with an empty payload, is still a bare header with the number
    // big-endian.
    EXPECT_EQ(DataDatagram(65535, {}), V({0, 3, 0xFF, 0xFF}));
}

// 516 is the 4-byte header plus a full 512-byte block; anything shorter than a header or longer
// than that is refused.
TEST(TftpWire, HeaderOnlyFromFourToFiveHundredSixteenBytes) {
    for (size_t size : {0u, 1u, 2u, 3u, 517u, 2048u}) {
        const V d(size, 4);
        EXPECT_FALSE(ReadHeader(d)) << size;
    }
    const V four = {0, 4, 0x12, 0x34};
    ASSERT_TRUE(ReadHeader(four));
    EXPECT_EQ(ReadHeader(four)->op, 4);
    EXPECT_EQ(ReadHeader(four)->block, 0x1234);
    V longest(516, 0);
    longest[1] = 5;
    // The block field is read big-endian from bytes 2 and 3, so 00 02 gives block 2.
    longest[3] = 2;
    ASSERT_TRUE(ReadHeader(longest));
    EXPECT_EQ(ReadHeader(longest)->op, 5);
    EXPECT_EQ(ReadHeader(longest)->block, 2);
}

TEST(TftpWire, RequestsNeedTheirZeroBytes) {
    // What tftp-hpa sends: name and mode, options after them not read.
    V wrq = {0, 2};
    // A request with options after the mode still reads; only the name and mode are returned.
    for (const char* part : {"fw.bin", "octet", "tsize", "1024"}) {
        const V t = Text(part);
        wrq.insert(wrq.end(), t.begin(), t.end());
        wrq.push_back(0);
    }
    const auto r = ReadRequest(wrq);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->op, kOpWriteRequest);
    EXPECT_EQ(r->name, "fw.bin");
    EXPECT_EQ(r->mode, "octet");

    const auto reboot = ReadRequest(RebootRequest());
    ASSERT_TRUE(reboot);
    EXPECT_EQ(reboot->op, kOpReadRequest);
    EXPECT_EQ(reboot->name, kRebootName);

    struct Case {
        const char* what;
        V bytes;
    } refused[] = {
        {"empty", {}},
        {"opcode only", {0, 2}},
        {"name runs to the end", {0, 2, 'f', 'w'}},
        {"mode runs to the end", {0, 2, 'f', 0, 'o', 'c'}},
        {"no mode at all", {0, 2, 'f', 0}},
        {"DATA is no request", {0, 3, 'f', 0, 'o', 0}},
        {"ERROR is no request", {0, 5, 'f', 0, 'o', 0}},
    };
    // Each case lacks a zero terminator, lacks the mode field or has a non-request opcode, and
    // each must be refused.
    for (const Case& c : refused) EXPECT_FALSE(ReadRequest(c.bytes)) << c.what;
}

TEST(TftpWire, NamesMustFitTheirFields) {
    // Only the part after the last slash is sent as the remote name.
    EXPECT_EQ(RemoteNameOf("/tmp/fwupgrade-x/ZEPH.BIN.tmp"), "ZEPH.BIN.tmp");
    EXPECT_EQ(RemoteNameOf("plain.bin"), "plain.bin");

    const std::string dir = "/tmp/d/";
    // 31 characters plus the zero byte fill a 32-byte name field; the path limit is likewise 255
    // bytes with its zero, so "/" + 243 + "/a.bin.tmp" is 254 characters and fits.
    const std::string name31(31, 'n');
    struct Case {
        std::string path;
        bool ok;
    } cases[] = {
        {dir + name31, true},
        {dir + name31 + "x", false},  // 32 characters: no room for the zero byte
        {"/" + std::string(243, 'p') + "/a.bin.tmp", true},   // 254 characters
        {"/" + std::string(244, 'p') + "/a.bin.tmp", false},  // 255
        {dir, false},                                         // no file name at all
    };
    for (const Case& c : cases) {
        const std::string why = CheckTransferNames(c.path);
        EXPECT_EQ(why.empty(), c.ok) << c.path.size() << " " << why;
        // A refusal names the path, so the user knows which file it was.
        if (!c.ok) {
            EXPECT_EQ(why.substr(why.size() - c.path.size()), c.path);
        }
    }
}

// blockCount counts full 512-byte blocks and remainder is what is left, so 1025 bytes give 2 full
// blocks and a last block of 1 byte.
TEST(TftpWire, ImageGeometryAndTheLargestImage) {
    struct Case {
        int64_t size;
        int32_t blocks, remainder;
    } cases[] = {
        {0, 0, 0},    {1, 0, 1},    {511, 0, 511},          {512, 1, 0},
        {1024, 2, 0}, {1025, 2, 1}, {33553407, 65533, 511},  // the last block is 65534: its ACK
                                                             // still matches
    };
    for (const Case& c : cases) {
        const auto g = GeometryOf(c.size);
        ASSERT_TRUE(g) << c.size;
        EXPECT_EQ(g->size, c.size);
        EXPECT_EQ(g->blockCount, c.blocks) << c.size;
        EXPECT_EQ(g->remainder, c.remainder) << c.size;
    }
    EXPECT_EQ(kTftpMaxImageSize, 33553407);
    // 33553408 is 65534 full blocks, so the empty last block would be number 65535.
    EXPECT_FALSE(GeometryOf(33553408));  // would need block 65535, whose ACK never matches
    EXPECT_FALSE(GeometryOf(int64_t{5} << 30));
    EXPECT_FALSE(GeometryOf(-1));
}

// counter is the next block number to send, so the ACK that matches is counter − 1; ack(2) with
// counter 3 and 2 full blocks calls for the short last block.
TEST(TftpWire, ReplyDecisions) {
    const auto ack = [](uint16_t b) { return TftpHeader{kOpAck, b}; };
    struct Case {
        const char* what;
        TftpHeader h;
        uint16_t counter;
        int32_t blocks;
        ReplyAction action;
    } cases[] = {
        {"ERROR whatever its number", {kOpError, 9}, 1, 2, ReplyAction::RouterError},
        {"ACK of the request", ack(0), 1, 2, ReplyAction::SendFull},
        {"ACK of the request, empty image", ack(0), 1, 0, ReplyAction::SendLast},
        {"ACK of the last whole block", ack(2), 3, 2, ReplyAction::SendLast},
        {"ACK of the last block", ack(3), 4, 2, ReplyAction::ImageDone},
        {"duplicate ACK", ack(1), 3, 4, ReplyAction::Ignore},
        {"ACK of a block not sent", ack(5), 3, 4, ReplyAction::Ignore},
        {"ACK 65535 never matches", ack(65535), 0, 70000, ReplyAction::Ignore},
        {"DATA from the router", {kOpData, 2}, 3, 4, ReplyAction::Ignore},
        {"a request from the router", {kOpReadRequest, 0}, 1, 4, ReplyAction::Ignore},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecideReply(c.h, c.counter, c.blocks), c.action) << c.what;
}

// The whole lock-step exchange of one image, driven by DecideReply: the
// lengths of the DATA blocks that leave, in order.
std::vector<size_t> DataLengths(int64_t size) {
    // Dereferenced without a check, so only sizes GeometryOf accepts may be passed.
    const ImageGeometry g = *GeometryOf(size);
    std::vector<size_t> sent;
    uint16_t counter = 1;  // after the write request
    // Each pass acknowledges the block just sent, as a router that loses nothing would.
    for (uint16_t acked = 0;; ++acked) {
        const ReplyAction a = DecideReply(TftpHeader{kOpAck, acked}, counter, g.blockCount);
        if (a == ReplyAction::ImageDone) return sent;
        // The size guard ends the loop if the decisions never reach ImageDone, returning an empty
        // list.
        if (a == ReplyAction::Ignore || sent.size() > 10) return {};  // stalled
        // SendLast carries the remainder, which is 0 for a size that is a multiple of 512.
        sent.push_back(a == ReplyAction::SendFull ? 512 : static_cast<size_t>(g.remainder));
        ++counter;
    }
}

TEST(TftpWire, LockStepBlockLengths) {
    EXPECT_EQ(DataLengths(0), (std::vector<size_t>{0}));
    EXPECT_EQ(DataLengths(100), (std::vector<size_t>{100}));
    // A 512-byte image needs a full block and then an empty one to mark its end.
    EXPECT_EQ(DataLengths(512), (std::vector<size_t>{512, 0}));
    EXPECT_EQ(DataLengths(1024), (std::vector<size_t>{512, 512, 0}));
    EXPECT_EQ(DataLengths(1025), (std::vector<size_t>{512, 512, 1}));
}

}  // namespace
}  // namespace fw
