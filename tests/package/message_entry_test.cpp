// Reading message entries without trusting them, and the rule that decides
// at which point of a run a message is shown.
#include "package/message_entry.h"

#include <gtest/gtest.h>

#include "package/package_format.h"

namespace fw {
namespace {

// Success is an empty string. The check inside the helper reports a build failure against
// whichever test called it.
std::vector<uint8_t> Entry(const MessageEntryFields& f) {
    std::vector<uint8_t> out;
    EXPECT_EQ(BuildMessageEntry(f, out), "");
    return out;
}

// A baseline entry with five text bytes. Tests copy it and change only the field under test.
MessageEntryFields Fields() {
    MessageEntryFields f;
    f.name = "ZEPH1";
    f.caption = "Notice";
    f.liveTime = 5;
    f.skipInTftp = true;
    f.skipInFtp = false;
    f.backgroundColor = 0x00336699;
    f.steady = true;
    f.text = {'h', 'e', 'l', 'l', 'o'};
    return f;
}

TEST(MessageEntry, FieldsAreReadFromTheirOffsets) {
    const auto data = Entry(Fields());
    const auto e = ParseMessageEntry(data);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->name, "ZEPH1");
    EXPECT_EQ(e->caption, "Notice");
    EXPECT_EQ(e->liveTime, 5);
    // The parsed skip flags are raw bytes: true is stored as 1 and false as 0.
    EXPECT_EQ(e->SkipInTftp, 1);
    EXPECT_EQ(e->SkipInFtp, 0);
    EXPECT_EQ(e->textLength, 5);
    EXPECT_EQ(e->backgroundColor, 0x00336699u);
    EXPECT_EQ(e->steady, 1);
    EXPECT_EQ(e->text, (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}));

    // The colour is stored as 0x00BBGGRR. 0x00336699 decodes as red 0x99, green 0x66 and blue
    // 0x33, and without the top bit set it is not a system colour.
    const MessageColor rgb = DecodeMessageColor(e->backgroundColor);
    EXPECT_FALSE(rgb.system);
    EXPECT_EQ(rgb.red, 0x99);
    EXPECT_EQ(rgb.green, 0x66);
    EXPECT_EQ(rgb.blue, 0x33);
    // With the top bit set, the value names a system colour instead: 0x8000000F gives index 15.
    const MessageColor sys = DecodeMessageColor(0x8000000F);
    EXPECT_TRUE(sys.system);
    EXPECT_EQ(sys.systemIndex, 15);
}

TEST(MessageEntry, LiveTimeIsClampedTo80) {
    for (auto [stored, taken] : {std::pair<uint16_t, uint16_t>{0, 0},
                                 {5, 5},
                                 {80, 80},
                                 {81, 80},
                                 {200, 80},
                                 {0xFFFF, 80}}) {
        MessageEntryFields f = Fields();
        f.liveTime = stored;
        // Every stored value above 80 is taken as 80, including 0xFFFF. A stored 0 stays 0.
        EXPECT_EQ(ParseMessageEntry(Entry(f))->liveTime, taken) << stored;
    }
}

// Entries are trusted by nobody: a short one must never be read past its end.
TEST(MessageEntry, ShortOrUnterminatedEntriesStayInsideTheData) {
    const auto full = Entry(Fields());
    EXPECT_FALSE(ParseMessageEntry(Bytes()));
    // An entry of nothing, or one byte short of the fixed header, yields no entry at all.
    EXPECT_FALSE(ParseMessageEntry(Bytes(full.data(), kMessageHeaderSize - 1)));

    // Text cut short: what is there is kept, the declared length is not believed.
    for (size_t present : {size_t{0}, size_t{3}, size_t{5}}) {
        // The header plus only `present` text bytes. textLength still reports the declared 5, but
        // text holds only the bytes that exist.
        std::vector<uint8_t> cut(full.begin(), full.begin() + kMessageHeaderSize + present);
        const auto e = ParseMessageEntry(cut);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->textLength, 5);
        EXPECT_EQ(e->text, std::vector<uint8_t>(full.begin() + kMessageHeaderSize,
                                                full.begin() + kMessageHeaderSize + present));
    }
    // Bytes behind the declared text are not part of it.
    auto longer = full;
    longer.push_back('!');
    // The extra byte after the declared text is left out, so the text stays at 5 bytes.
    EXPECT_EQ(ParseMessageEntry(longer)->text.size(), 5u);

    // Name and caption fields without a zero byte end at their width.
    auto raw = full;
    // The name field starts at offset 0 and the caption at kMessageNameSize. Filling both removes
    // every zero byte, so each string must stop at its field's width.
    std::fill(raw.begin(), raw.begin() + kMessageNameSize + kMessageCaptionSize, 'N');
    std::fill(raw.begin() + kMessageNameSize, raw.begin() + kMessageNameSize + kMessageCaptionSize,
              'C');
    const auto e = ParseMessageEntry(raw);
    EXPECT_EQ(e->name, std::string(kMessageNameSize, 'N'));
    EXPECT_EQ(e->caption, std::string(kMessageCaptionSize, 'C'));
}

TEST(MessageEntry, RomIdMatchesTheNamePartOnly) {
    struct Case {
        const char* romId;
        const char* path;
        bool match;
    } cases[] = {
        {"abc", "/tmp/fw/ABCDEF.BIN.TMP", true},
        {"abc", "/tmp/fw/abcdef", true},
        {"ABC", "/tmp/fw/Abc", true},
        {"abc", "/tmp/fw/AB.BIN", false},
        {"abc", "/tmp/abc/XYZ.BIN", false},
        {"abc", "ABCD", true},  // no folder: the whole path is the name
        {"", "/tmp/fw/anything", true},
        {"", "", true},
        {"ab12", "/t/AB12X", true},
        {"ab12", "/t/AB1X2", false},
        {"a-1", "/t/A-1b", true},
        {"\xE9", "/t/\xC9", false},  // only a-z change case
    };
    // The ROM id is matched, ignoring case, as a prefix of the last path component only. A folder
    // that matches does not count, an empty ROM id matches any path, and only a-z are folded, so é
    // and É differ.
    for (const Case& c : cases)
        EXPECT_EQ(RomIdMatches(c.romId, c.path), c.match) << c.romId << " " << c.path;
}

// Every combination that decides whether a message shows, with the exact
// lines the rule writes.
TEST(MessageEntry, TheRuleDecidesByModeSkipBytesAttributeAndName) {
    // The name part, AB12msg, is what ROM ids are compared against in the cases below.
    const std::string path = "/tmp/fw-1/AB12msg";
    struct Case {
        int mode;
        uint8_t skipTftp, skipFtp;
        uint16_t attribute;
        const char* name;
        const char* romId;
        bool shown;
        std::vector<std::string> log;
    };
    // Log lines print the attribute in decimal, as the value of the ORed flags.
    const std::string dflt = std::to_string(ATTR_MESSAGE | ATTR_DEFAULT);
    const std::string romid = std::to_string(ATTR_MESSAGE | ATTR_ROMID_CHECK);
    const std::string none = std::to_string(ATTR_MESSAGE);
    const uint16_t D = ATTR_MESSAGE | ATTR_DEFAULT, R = ATTR_MESSAGE | ATTR_ROMID_CHECK,
                   DR = ATTR_MESSAGE | ATTR_DEFAULT | ATTR_ROMID_CHECK, N = ATTR_MESSAGE;
    // In menu mode both skip bytes must be nonzero (255 and 7 count). DEFAULT then shows the
    // message, while ROMID_CHECK alone needs a case-sensitive name starting with "ZEPH" and longer
    // than it. In FTP or TFTP mode, that mode's own skip byte hides the message with two log
    // lines. DEFAULT shows, ROMID_CHECK compares the ROM id to the file name and logs on mismatch,
    // and DEFAULT wins over a mismatch. Menu mode never logs.
    const Case cases[] = {
        // Start-up: both skip bytes, then the attribute, then ZEPH and more.
        {kMenuMode, 1, 1, D, "x", "", true, {}},
        {kMenuMode, 1, 1, DR, "x", "", true, {}},
        {kMenuMode, 1, 0, D, "x", "", false, {}},
        {kMenuMode, 0, 1, D, "x", "", false, {}},
        {kMenuMode, 0, 0, D, "x", "", false, {}},
        {kMenuMode, 1, 1, R, "ZEPH", "", false, {}},
        {kMenuMode, 1, 1, R, "ZEPH1", "", true, {}},
        {kMenuMode, 1, 1, R, "ZEPH ", "", true, {}},
        {kMenuMode, 1, 1, R, "zeph1", "", false, {}},
        {kMenuMode, 1, 1, R, "XZEPH1", "", false, {}},
        {kMenuMode, 1, 1, N, "ZEPH1", "", false, {}},
        {kMenuMode, 255, 7, D, "x", "", true, {}},
        // Upgrades: the mode's own skip byte.
        {kFtpMode, 0, 0, D, "x", "", true, {}},
        {kTftpMode, 0, 0, D, "x", "", true, {}},
        {kFtpMode, 1, 0, D, "x", "", true, {}},
        {kTftpMode, 0, 1, D, "x", "", true, {}},
        {kFtpMode,
         0,
         1,
         D,
         "x",
         "",
         false,
         {"Unknow Message File in FTP Mode >>" + path, "Message Attribute > " + dflt}},
        {kTftpMode,
         1,
         0,
         R,
         "x",
         "",
         false,
         {"Unknow Message File in TFTP Mode >>" + path, "Message Attribute > " + romid}},
        {kTftpMode,
         1,
         1,
         N,
         "x",
         "",
         false,
         {"Unknow Message File in TFTP Mode >>" + path, "Message Attribute > " + none}},
        // ROM ID against the file name, case ignored; the entry's name does not count.
        {kFtpMode, 0, 0, R, "ZZ", "ab12", true, {}},
        {kTftpMode, 0, 0, R, "ZZ", "AB12", true, {}},
        {kFtpMode,
         0,
         0,
         R,
         "AB1X",
         "ab1x",
         false,
         {"Message name different. Ignore Message File >>" + path, "Message Attribute > " + romid}},
        {kFtpMode, 0, 0, R, "x", "", true, {}},
        {kFtpMode,
         0,
         0,
         R,
         "x",
         "AB12msgLonger",
         false,
         {"Message name different. Ignore Message File >>" + path, "Message Attribute > " + romid}},
        {kFtpMode, 0, 0, DR, "x", "zzzz", true, {}},
        {kFtpMode, 0, 0, N, "x", "", false, {}},
        {kTftpMode, 0, 0, N, "x", "ab12", false, {}},
        // A mode no caller uses shows nothing and says nothing.
        {103, 0, 0, D, "x", "", false, {}},
    };
    for (const Case& c : cases) {
        MessageEntry e;
        e.name = c.name;
        e.SkipInTftp = c.skipTftp;
        e.SkipInFtp = c.skipFtp;
        // The entry's liveTime, colour and text are left at their defaults, because the decision
        // reads only the name and the two skip bytes.
        const MessageVerdict v = DecideMessage(e, c.attribute, c.mode, c.romId, path);
        // Identifies the failing row, since every case shares the same two expectations.
        SCOPED_TRACE(::testing::Message()
                     << "mode " << c.mode << " skip " << int(c.skipTftp) << "/" << int(c.skipFtp)
                     << " attr " << c.attribute << " name " << c.name << " rom " << c.romId);
        EXPECT_EQ(v.show, c.shown);
        EXPECT_EQ(v.log, c.log);
    }
}

}  // namespace
}  // namespace fw
