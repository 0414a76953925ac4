// The message entry: each field at its offset, the limits of its texts, and
// `fwpack message` putting each option into the right field.
#include "package/message_entry_format.h"
#include "tests/tools/fwpack_test_support.h"

namespace fw::fwpack::test {
namespace {

// Tests the message entry built by BuildMessageEntry and the `fwpack message` command that fills
// it. Sample supplies one set of fields with distinct values, so the layout test can read each
// back at its fixed offset in a 125-byte header followed by the text. The limits test builds the
// longest accepted entry, then spoils one field at a time and expects a refusal naming that field
// and an emptied output vector. The command tests compare the written file with an entry built
// from the expected fields, so they check which option sets which field rather than the layout.
MessageEntryFields Sample() {
    MessageEntryFields f;
    f.name = "ZEPHnotice";
    f.caption = "Please read";
    // 0x1234 has two distinct bytes, so the low-byte-first order at offsets 80 and 81 is visible.
    f.liveTime = 0x1234;
    f.skipInTftp = true;
    f.skipInFtp = false;
    // Red, green and blue differ (0x11, 0x22, 0x33), so the byte order at offsets 120 to 122 can
    // be checked.
    f.backgroundColor = 0x00332211;
    f.steady = true;
    f.text = {'{', '\\', 'r', 't', 'f', '1', ' ', 'H', 'i', '}'};
    return f;
}

TEST(fwpack_message_entry, FieldsSitAtTheirOffsets) {
    const MessageEntryFields f = Sample();
    std::vector<uint8_t> e;
    ASSERT_EQ(BuildMessageEntry(f, e), "");
    // The size pins the header at 125 bytes with nothing after the text.
    ASSERT_EQ(e.size(), 125u + f.text.size());

    // Returns width bytes from offset off as a string, so zero padding can be compared as text.
    auto text = [&](size_t off, size_t width) {
        return std::string(e.begin() + long(off), e.begin() + long(off + width));
    };
    EXPECT_EQ(text(0, 16), f.name + std::string(16 - f.name.size(), '\0'));
    EXPECT_EQ(text(16, 64), f.caption + std::string(64 - f.caption.size(), '\0'));
    EXPECT_EQ(e[80], 0x34);
    EXPECT_EQ(e[81], 0x12);
    EXPECT_EQ(e[82], 1);  // SkipInTftp
    EXPECT_EQ(e[83], 0);  // SkipInFtp
    // Bytes 84 to 117 must all be zero.
    EXPECT_EQ(text(84, 34), std::string(34, '\0'));
    // Offsets 118 and 119 hold the text length low byte first; 10 fits in the first byte.
    EXPECT_EQ(e[118], f.text.size());
    EXPECT_EQ(e[119], 0);
    EXPECT_EQ(e[120], 0x11);  // red
    EXPECT_EQ(e[121], 0x22);  // green
    EXPECT_EQ(e[122], 0x33);  // blue
    EXPECT_EQ(e[123], 0x00);
    EXPECT_EQ(e[124], 1);  // steady
    EXPECT_TRUE(std::equal(f.text.begin(), f.text.end(), e.begin() + 125));
}

TEST(fwpack_message_entry, LongestTextsFitAndLongerOnesAreRefused) {
    MessageEntryFields longest = Sample();
    longest.name = std::string(15, 'n');
    longest.caption = std::string(63, 'c');
    // 65535 is the largest length two bytes can hold, shown as 0xFF 0xFF below.
    longest.text.assign(65535, 'x');
    std::vector<uint8_t> e;
    ASSERT_EQ(BuildMessageEntry(longest, e), "");
    EXPECT_EQ(e.size(), 125u + 65535);
    EXPECT_EQ(e[15], 0);  // the name keeps its terminator
    EXPECT_EQ(e[79], 0);  // and the caption
    EXPECT_EQ(e[118], 0xFF);
    EXPECT_EQ(e[119], 0xFF);

    const struct {
        const char* what;
        void (*spoil)(MessageEntryFields&);
    } refusals[] = {
        {"name", [](MessageEntryFields& f) { f.name = std::string(16, 'n'); }},
        {"caption", [](MessageEntryFields& f) { f.caption = std::string(64, 'c'); }},
        {"text", [](MessageEntryFields& f) { f.text.assign(65536, 'x'); }},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.what);
        MessageEntryFields f = longest;
        r.spoil(f);
        // Filled beforehand so the test can see that a refusal clears the output instead of
        // leaving old bytes.
        e.assign(3, 0xAA);
        // The error must name the field; 16, 64 and 65536 are each one past the longest accepted
        // value.
        EXPECT_NE(BuildMessageEntry(f, e).find(r.what), std::string::npos);
        EXPECT_TRUE(e.empty());
    }
}

class fwpack_message : public TempFolder {};

TEST_F(fwpack_message, OptionsLandInTheirFields) {
    // Every case writes the same 'msg' output, with this 300-byte text copied into each entry.
    const std::vector<uint8_t> rtf = Pattern(300, 9);
    WriteFile(At("text.rtf"), rtf);
    const struct {
        std::vector<std::string> options;
        uint16_t liveTime;
        uint8_t skipTftp, skipFtp, steady;
        uint32_t color;
    } cases[] = {
        {{}, 0, 0, 0, 0, 0x00FFFFFF},
        {{"--skip-tftp", "--live-time", "0x50"}, 80, 1, 0, 0, 0x00FFFFFF},
        {{"--skip-ftp", "--steady", "--color", "0x00FF00"}, 0, 0, 1, 1, 0x0000FF00},
        {{"--skip-ftp", "--skip-tftp", "--live-time", "65535", "--color", "0x80000005"},
         65535,
         1,
         1,
         0,
         0x80000005},
    };
    // With no options the flags are zero and the colour is 0x00FFFFFF; live time 0x50 is read as
    // hex, 80; colour 0x80000005 passes through unchanged.
    for (const auto& c : cases) {
        std::vector<std::string> args{"message",   "-o",       At("msg"), "--name",      "hello",
                                      "--caption", "Hi there", "--text",  At("text.rtf")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        RunResult r = RunFwpack(args);
        ASSERT_EQ(r.status, kExitOk) << r.err;

        MessageEntryFields want;
        want.name = "hello";
        want.caption = "Hi there";
        want.liveTime = c.liveTime;
        want.skipInTftp = c.skipTftp;
        want.skipInFtp = c.skipFtp;
        want.steady = c.steady;
        want.backgroundColor = c.color;
        want.text = rtf;
        std::vector<uint8_t> expected;
        // The expected bytes come from BuildMessageEntry, whose layout the tests above check, so
        // only the option-to-field mapping is tested here.
        ASSERT_EQ(BuildMessageEntry(want, expected), "");
        EXPECT_EQ(ReadFile(At("msg")), expected)
            << "options: " << ::testing::PrintToString(c.options);
    }
}

TEST_F(fwpack_message, RefusedEntryWritesNothing) {
    // 65536 bytes is one past the text limit.
    WriteFile(At("big.rtf"), std::vector<uint8_t>(65536, 'x'));
    RunResult tooBig = RunFwpack(
        {"message", "-o", At("msg"), "--name", "n", "--caption", "c", "--text", At("big.rtf")});
    EXPECT_EQ(tooBig.status, kExitFailure);
    EXPECT_EQ(tooBig.err.rfind("fwpack: message text", 0), 0u) << tooBig.err;

    RunResult missing = RunFwpack(
        {"message", "-o", At("msg"), "--name", "n", "--caption", "c", "--text", At("absent.rtf")});
    EXPECT_EQ(missing.status, kExitFailure);
    EXPECT_NE(missing.err.find("absent.rtf"), std::string::npos) << missing.err;

    // Neither refused run left a 'msg' file; only the input written by the test remains.
    EXPECT_EQ(Entries(), std::vector<std::string>{"big.rtf"});
}

}  // namespace
}  // namespace fw::fwpack::test
