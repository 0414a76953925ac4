// `fwpack list`: what it shows of each record, and how it refuses a
// package the program would refuse.
#include "package/integrity.h"
#include "package/message_entry_format.h"
#include "package/package_format.h"
#include "tests/tools/fwpack_test_support.h"

namespace fw::fwpack::test {
namespace {

// Tests `fwpack list` on files in a temporary folder: a file with no package, a package of one
// message record and one ordinary record, and packages damaged one byte range at a time. The
// message test builds its entry with BuildMessageEntry and compares the whole report, including
// SHA-256 lines from Sha256Hex, so any change in layout or wording shows up. Each damaged case
// spoils a fresh copy of the same two-record package appended to the 4096-byte program part and
// expects failure with one exact error line.
const std::vector<uint8_t> kProgramPart = Pattern(4096, 0x42);

class fwpack_list : public TempFolder {};

TEST_F(fwpack_list, FileWithoutPackageIsNotAnError) {
    WriteFile(At("plain"), kProgramPart);
    RunResult r = RunFwpack({"list", At("plain")});
    EXPECT_EQ(r.status, kExitOk);
    // A file without the package magic at its end is reported with status ok, not refused.
    EXPECT_EQ(r.out, "no package (4096 bytes, no package magic at the end)\n");
}

TEST_F(fwpack_list, ShowsMessageFieldsAndAttributeNames) {
    MessageEntryFields m;
    m.name = "ZEPHinfo";
    m.caption = "Before you start";
    m.liveTime = 200;
    m.skipInFtp = true;
    m.backgroundColor = 0x80000005;
    m.text = Pattern(10, 4);
    std::vector<uint8_t> entry;
    ASSERT_EQ(BuildMessageEntry(m, entry), "");
    // No program part comes before this package, which the report shows as program 0 bytes.
    WriteFile(At("p"), Package({{"ZEPHinfo", 0x0402, entry}, {"boot", 0x2135, Pattern(3, 1)}}));

    RunResult r = RunFwpack({"list", At("p")});
    ASSERT_EQ(r.status, kExitOk) << r.err;
    // The sizes agree: the entry is a 125-byte header plus 10 bytes of text, 135; each record adds
    // 38 bytes to its data, giving 173 and 41; and 173 + 41 + the 22-byte trailer gives the
    // package length 236.
    EXPECT_EQ(r.out,
              "version 4, 2 records, trailer 22 bytes\n"
              "package length 236, program 0 bytes\n"
              "record offsets: 236 63\n"
              "1: \"ZEPHinfo\" attribute 0x0402 (1026) ROMID_CHECK MESSAGE, data 135 bytes, "
              "record 173 bytes\n"
              "    SHA-256 " +
                  Sha256Hex(Bytes(entry)) +
                  "\n"
                  "    name: \"ZEPHinfo\"\n"
                  "    caption: \"Before you start\"\n"
                  "    live time: 200 (taken as 80)\n"
                  "    SkipInTftp: 0\n"
                  "    SkipInFtp: 1\n"
                  "    background colour: 0x80000005 (system)\n"
                  "    steady: 0\n"
                  "    text length: 10\n"
                  "2: \"boot\" attribute 0x2135 (8501) DEFAULT NORMAL_CHECK KEEP_NAME section C "
                  "unknown 0x2000, data 3 bytes, record 41 bytes\n"
                  "    SHA-256 " +
                  Sha256Hex(Bytes(Pattern(3, 1))) +
                  "\n"
                  // The 0x2000 bit alone does not make a manifest.
                  "manifest: none (the records are not checked)\n"
                  "signature: none\n");
}

TEST_F(fwpack_list, DamagedPackageGivesItsReason) {
    using Spoil = void (*)(std::vector<uint8_t>&);
    const size_t first = kProgramPart.size();  // the first record's header
    const struct {
        const char* what;
        Spoil spoil;
        const char* reason;
    } cases[] = {
        {"version", [](std::vector<uint8_t>& b) { b[b.size() - 14] = 5; },
         "package version 5, not 4"},
        {"count", [](std::vector<uint8_t>& b) { b[b.size() - 12] = 3; },
         "trailer length 22 does not match 3 records"},
        {"package length", [](std::vector<uint8_t>& b) { b[b.size() - 22 + 2] = 0x10; },
         "package length 1048824 larger than the file"},
        {"record length", [](std::vector<uint8_t>& b) { b[4096 + 1] = 0x01; },
         "record 1 runs past the package trailer"},
        {"name without end",
         [](std::vector<uint8_t>& b) {
             // Overwrites bytes 6 to 37 of the first record with 'x', leaving no zero byte in that
             // span to end the name.
             std::fill(b.begin() + 4096 + 6, b.begin() + 4096 + 38, uint8_t('x'));
         },
         "record 1 has a name without an end"},
    };
    // The record-length and name cases index from 4096 directly, so this pins the program part to
    // that size.
    ASSERT_EQ(first, 4096u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh package on each round, so each case sees only its own spoiled bytes.
        std::vector<uint8_t> bytes =
            Concat(kProgramPart, Package({{"a", 1, Pattern(100, 1)}, {"b", 1, Pattern(50, 2)}}));
        c.spoil(bytes);
        WriteFile(At("bad"), bytes);
        RunResult r = RunFwpack({"list", At("bad")});
        EXPECT_EQ(r.status, kExitFailure);
        // The whole error line is compared: prefix, file path, 'damaged package' and the case's
        // reason.
        EXPECT_EQ(r.err, "fwpack: " + At("bad") + ": damaged package: " + c.reason + "\n");
    }
}

}  // namespace
}  // namespace fw::fwpack::test
