// The package the program ships with, made by fwpack: five records whose
// lengths fix every trailer offset. The bytes are checked as written, as the
// program's own reader sees them, and as `list` shows them.
#include "package/package_format.h"
#include "package/package_reader.h"
#include "package/settings_record.h"
#include "platform/recording_seams.h"
#include "tests/tools/fwpack_test_support.h"

namespace fw::fwpack::test {
namespace {

// Writes the five shipped inputs, joins them with `fwpack build` (behind a 5000-byte program) and
// `fwpack pack` (with no program), and checks the result three ways: byte by byte in
// ExpectShippedLayout, through PackageReader, and through the output of `fwpack list`. SetUp makes
// control.cfg with the settings command and fills the four image files with pattern data sized so
// each record reaches its length in kShipped. Every test then calls Make, which passes all five
// files as --add options in table order. kOffsets and kPackageLength follow from those lengths, so
// changing any one length means recomputing both.
struct ShippedRecord {
    const char* name;
    uint16_t attribute;
    uint32_t length;  // header included
};
// The record lengths add up to 233968; with the 34-byte trailer that gives 234002, the package
// length.
constexpr ShippedRecord kShipped[] = {{"control.cfg", 0x1000, 262},
                                      {"image1.bin", 0x080E, 16454},
                                      {"image2.bin", 0x080D, 112438},
                                      {"image3.bin", 0x080D, 96552},
                                      {"image4.bin", 0x080D, 8262}};
// Distance from the end of the file to the start of each record: 234002 for the first, then 234002
// - 262 = 233740, 233740 - 16454 = 217286 and so on down to 104848 - 96552 = 8296, which is 8262 +
// 34, the last record plus the trailer.
constexpr uint32_t kOffsets[] = {234002, 233740, 217286, 104848, 8296};
constexpr uint32_t kPackageLength = 234002;

// Program part for build; its length must match the "program 5000 bytes" line the list test
// expects.
const std::vector<uint8_t> kProgram = Pattern(5000, 0x7F);

class fwpack_shipped_package : public TempFolder {
  protected:
    void SetUp() override {
        TempFolder::SetUp();
        RunResult settings = RunFwpack({"settings", "-o", At("control.cfg"), "--operation", "set",
                                        "--flags", "0x19", "--method-order", "2"});
        ASSERT_EQ(settings.status, kExitOk) << settings.err;
        // Starts at 1 because index 0, control.cfg, comes from the settings command; each data
        // file is its record length minus the header, and the index seeds the pattern so the
        // records differ.
        for (size_t i = 1; i < std::size(kShipped); ++i)
            WriteFile(At(kShipped[i].name),
                      Pattern(kShipped[i].length - kRecordHeaderSize, uint8_t(i)));
        WriteFile(At("fwupgrade"), kProgram);
    }

    std::vector<std::string> AddArgs() const {
        std::vector<std::string> args;
        for (const auto& r : kShipped) {
            args.push_back("--add");
            // The form is attribute:record name:path, with the attribute in decimal through
            // std::to_string, so 0x1000 is passed as "4096".
            args.push_back(std::to_string(r.attribute) + ":" + r.name + ":" + At(r.name));
        }
        return args;
    }

    RunResult Make(const std::string& command, const std::string& output) {
        std::vector<std::string> args{command, "-o", At(output)};
        // Only build takes a program part; pack writes the records and the trailer alone.
        if (command == "build") args.insert(args.end(), {"--exe", At("fwupgrade")});
        for (const auto& a : AddArgs()) args.push_back(a);
        return RunFwpack(args);
    }

    // Every record and the trailer, in a file whose program part is `program`.
    void ExpectShippedLayout(const std::vector<uint8_t>& file,
                             const std::vector<uint8_t>& program) {
        ASSERT_EQ(file.size(), program.size() + kPackageLength);
        EXPECT_TRUE(std::equal(program.begin(), program.end(), file.begin()));
        Bytes b(file);
        size_t at = program.size();
        for (size_t i = 0; i < std::size(kShipped); ++i) {
            SCOPED_TRACE(kShipped[i].name);
            EXPECT_EQ(file.size() - at, kOffsets[i]);
            EXPECT_EQ(*ReadLE32(b, at), kShipped[i].length);
            // The attribute is read big-endian, while the record length and the trailer fields are
            // little-endian.
            EXPECT_EQ(*ReadBE16(b, at + 4), kShipped[i].attribute);
            EXPECT_EQ(ReadFixedText(b, at + 6, kRecordNameSize), kShipped[i].name);
            // The record length includes the header, so a record's data runs from at +
            // kRecordHeaderSize up to at + length.
            std::vector<uint8_t> data(file.begin() + long(at + kRecordHeaderSize),
                                      file.begin() + long(at + kShipped[i].length));
            EXPECT_EQ(data, ReadFile(At(kShipped[i].name)));
            at += kShipped[i].length;
        }
        // The trailer is the last 34 bytes: five LE32 offsets filling bytes 0 to 19, then version,
        // count and trailer length as LE16 at 20, 22 and 24, with the magic at the very end.
        const size_t trailer = file.size() - 34;
        EXPECT_EQ(at, trailer);
        for (size_t i = 0; i < std::size(kOffsets); ++i)
            EXPECT_EQ(*ReadLE32(b, trailer + 4 * i), kOffsets[i]) << "offset " << i;
        EXPECT_EQ(*ReadLE16(b, trailer + 20), 4);   // version
        EXPECT_EQ(*ReadLE16(b, trailer + 22), 5);   // count
        EXPECT_EQ(*ReadLE16(b, trailer + 24), 34);  // trailer length
        EXPECT_TRUE(HasPackageMagic(b.last(kMagicSize)));
    }
};

TEST_F(fwpack_shipped_package, SettingsRecordHoldsTheShippedValues) {
    const std::vector<uint8_t> bytes = ReadFile(At("control.cfg"));
    ASSERT_EQ(bytes.size(), kSettingsRecordSize);
    // Decoded over the default base: the settings command leaves the unset text fields empty and
    // fills ProbeIP and Title with "default" by itself.
    SettingsRecord r = DecodeSettings(bytes);
    EXPECT_EQ(r.Operation, kOperationSet);
    EXPECT_EQ(r.Flags, 0x19);
    EXPECT_EQ(r.MethodOrder, 2);
    EXPECT_EQ(r.TimeOutValue, 0);
    EXPECT_EQ(r.DstIP, "");
    EXPECT_EQ(r.PassWd, "");
    EXPECT_EQ(r.FileName, "");
    EXPECT_EQ(r.ROMID, "");
    for (const auto& ip : r.ProbeIP) EXPECT_EQ(ip, "default");
    EXPECT_EQ(r.Title, "default");
}

TEST_F(fwpack_shipped_package, BuildAndPackWriteTheShippedLayout) {
    RunResult build = Make("build", "out");
    ASSERT_EQ(build.status, kExitOk) << build.err;
    ExpectShippedLayout(ReadFile(At("out")), kProgram);

    RunResult pack = Make("pack", "package.bin");
    ASSERT_EQ(pack.status, kExitOk) << pack.err;
    // Pack writes no program part, so the same layout must hold with an empty prefix.
    ExpectShippedLayout(ReadFile(At("package.bin")), {});
}

TEST_F(fwpack_shipped_package, ProgramReaderAcceptsWhatBuildWrites) {
    ASSERT_EQ(Make("build", "out").status, kExitOk);
    const fs::path extract = dir_ / "extract";
    fs::create_directory(extract);
    RecordingDialogs dialogs;
    uint64_t dataBytes = 0;
    // The reader is expected to return the data bytes of all records without their headers: 233968
    // - 5 * 38 = 233778, since a 262-byte record carries 224 data bytes.
    for (const auto& r : kShipped) dataBytes += r.length - kRecordHeaderSize;
    {
        // An empty dialogs.boxes afterwards means the read raised no message box.
        PackageReader reader(extract.string() + "/", dialogs);
        EXPECT_EQ(reader.ReadinputExeFile(At("out")), int32_t(dataBytes));
        EXPECT_TRUE(dialogs.boxes.empty());
        // Six entries: the program part first, then the five records in package order.
        ASSERT_EQ(reader.Entries().Count, 6);
        EXPECT_EQ(ReadFile(reader.Entries().Entries[0].Path), kProgram);
        for (size_t i = 0; i < std::size(kShipped); ++i) {
            EXPECT_EQ(reader.Entries().Entries[i + 1].Attribute, kShipped[i].attribute);
            EXPECT_EQ(ReadFile(reader.Entries().Entries[i + 1].Path),
                      ReadFile(At(kShipped[i].name)));
        }
    }
}

TEST_F(fwpack_shipped_package, ListShowsTrailerRecordsAndSettings) {
    ASSERT_EQ(Make("build", "out").status, kExitOk);
    RunResult list = RunFwpack({"list", At("out")});
    ASSERT_EQ(list.status, kExitOk) << list.err;
    EXPECT_EQ(list.err, "");
    // Each line is searched for anywhere in the output, so lines left out here, such as the other
    // settings fields and records 3 and 4, are not checked.
    const std::vector<std::string> expected{
        "version 4, 5 records, trailer 34 bytes",
        "package length 234002, program 5000 bytes",
        "record offsets: 234002 233740 217286 104848 8296",
        "1: \"control.cfg\" attribute 0x1000 (4096) SETTINGS, data 224 bytes, record 262 bytes",
        "    Operation: 4 (set)",
        "    Flags: 0x19 (25)",
        "    ProbeIP4: \"default\"",
        "    Title: \"default\"",
        "    MethodOrder: 2",
        // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one listing line, split to fit
        "2: \"image1.bin\" attribute 0x080E (2062) ROMID_CHECK NORMAL_CHECK TFTP_CHECK UPGRADE, "
        "data 16416 bytes, record 16454 bytes",
        "5: \"image4.bin\" attribute 0x080D (2061) DEFAULT NORMAL_CHECK TFTP_CHECK UPGRADE, "
        "data 8224 bytes, record 8262 bytes",
    };
    for (const auto& line : expected)
        EXPECT_NE(list.out.find(line + "\n"), std::string::npos) << line << "\nin:\n" << list.out;
    // A build made from these inputs must give no "note:" line in the listing.
    EXPECT_EQ(list.out.find("note:"), std::string::npos) << list.out;
}

}  // namespace
}  // namespace fw::fwpack::test
