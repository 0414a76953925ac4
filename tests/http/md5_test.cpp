// MD5 against the RFC 1321 test suite, the padding boundaries, and input
// fed in pieces.
#include "http/md5.h"

#include <gtest/gtest.h>

#include <string>

namespace fw {
namespace {

// Digests the whole string in one call, then renders the 16 bytes as lowercase hex to compare with
// the expected texts.
std::string Hex(const std::string& s) {
    return Md5Hex(Md5Digest(s.data(), s.size()));
}

TEST(Md5, Rfc1321TestSuite) {
    const std::pair<std::string, std::string> suite[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
         "0",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [text, digest] : suite) EXPECT_EQ(Hex(text), digest) << '"' << text << '"';
}

// 55 bytes leave room for the length in the last block, 56 do not.
TEST(Md5, PaddingBoundaries) {
    // 55 bytes, the 0x80 pad byte and the 8-byte length make exactly 64, one block.
    EXPECT_EQ(Hex(std::string(55, 'a')), "ef1772b6dff9a122358552954ad0df65");
    // 56 + 1 + 8 = 65, so the padding spills into a second block.
    EXPECT_EQ(Hex(std::string(56, 'a')), "3b0c8ac703f828b04c6c197006d17218");
    // A whole block of data needs one more block for the padding and length alone.
    EXPECT_EQ(Hex(std::string(64, 'a')), "014842d480b571495a4a0363793f7367");
    EXPECT_EQ(Hex(std::string(1000, 'a')), "cabe45dcc9ae5b66ba86600cca6b8ba8");
}

TEST(Md5, PiecesGiveTheSameDigest) {
    std::string data;
    // The char cast wraps each value, giving 300 varied bytes rather than a short repeating run.
    for (int i = 0; i < 300; ++i) data += static_cast<char>(i * 37 + 11);
    const Md5Bytes whole = Md5Digest(data.data(), data.size());
    // Steps 63, 64 and 65 straddle the 64-byte block edge, and 129 spans more than two blocks per
    // piece.
    for (size_t step : {1u, 3u, 63u, 64u, 65u, 129u}) {
        Md5 md5;
        for (size_t at = 0; at < data.size(); at += step)
            md5.Update(data.data() + at, std::min(step, data.size() - at));
        EXPECT_EQ(md5.Final(), whole) << "pieces of " << step;
    }
}

}  // namespace
}  // namespace fw
