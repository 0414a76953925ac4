// The package reader against a table of package files: good ones, damaged
// ones and hostile ones. Each case is a program part with a package appended.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "package/package_format.h"
#include "package/package_reader.h"
#include "platform/recording_seams.h"
#include "platform/temp_dir.h"

namespace fw {
namespace {

namespace fs = std::filesystem;

// Copies each character as one byte, so the result is exactly as long as the string; case data
// built from C literals ends at its first zero byte.
std::vector<uint8_t> Bytes_(const std::string& s) {
    return {s.begin(), s.end()};
}

// A record header and data, written without any of the checks of BuildPackage,
// so damaged and hostile packages can be made.
std::vector<uint8_t> RawRecord(uint32_t length, uint16_t attr, const std::string& name32,
                               const std::vector<uint8_t>& data) {
    // Layout is a 38-byte header (little-endian 32-bit length, big-endian 16-bit attribute,
    // 32-byte name) followed by the data, so a well-formed length is 38 plus the data size, e.g.
    // 38 + 3 = 41 for "abc".
    std::vector<uint8_t> r;
    PutLE32(r, length);
    PutBE16(r, attr);
    std::string n = name32;
    // Pads short names with zero bytes and cuts long ones at 32, so a 32-character name is stored
    // with no terminating zero, which the "name without a zero byte" case relies on.
    n.resize(32, '\0');
    r.insert(r.end(), n.begin(), n.end());
    r.insert(r.end(), data.begin(), data.end());
    return r;
}

// One little-endian 32-bit offset per record, then version, count and trailer length, then the
// magic; the cases use 18 for one offset and 22 for two, i.e. 4 bytes per offset plus 14.
std::vector<uint8_t> RawTrailer(const std::vector<uint32_t>& offsets, uint16_t version,
                                uint16_t count, uint16_t trailerLength) {
    std::vector<uint8_t> t;
    for (uint32_t o : offsets) PutLE32(t, o);
    PutLE16(t, version);
    PutLE16(t, count);
    PutLE16(t, trailerLength);
    t.insert(t.end(), kPackageMagic, kPackageMagic + kMagicSize);
    return t;
}

// EXPECT rather than ASSERT, so a build error is reported but the caller still gets whatever
// BuildPackage left in out.
std::vector<uint8_t> Package(const std::vector<PackageFile>& files) {
    std::vector<uint8_t> out;
    EXPECT_EQ(BuildPackage(files, out), "");
    return out;
}

// The literal is split after "\x7f" because a hex escape keeps consuming hex digits and would
// otherwise swallow the 'E'.
const std::vector<uint8_t> kProgram = Bytes_(
    "\x7f"
    "ELF pretend program part");

class PackageReaderTest : public ::testing::Test {
  protected:
    // root_ is named after the process id so concurrent test processes do not share it; the
    // program file lives in root_, outside the temp folder, so FilesInTemp counts only what the
    // reader extracted.
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("pkgtest-" + std::to_string(getpid()));
        fs::create_directories(root_);
        std::string err;
        temp_ = TempDir::Create(root_.string(), &err);
        ASSERT_TRUE(temp_) << err;
        exe_ = (root_ / "fwupgrade").string();
    }
    // The reader goes first because its destruction deletes the files it extracted into temp_,
    // which must still exist at that point.
    void TearDown() override {
        tool_.reset();
        temp_.reset();
        fs::remove_all(root_);
    }

    // Truncates and rewrites the program file each call, then replaces tool_; replacing it
    // destroys any earlier reader and with it the files that reader extracted.
    int32_t Read(const std::vector<uint8_t>& package) {
        std::ofstream f(exe_, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(kProgram.data()), std::streamsize(kProgram.size()));
        f.write(reinterpret_cast<const char*>(package.data()), std::streamsize(package.size()));
        f.close();
        tool_ = std::make_unique<PackageReader>(temp_->path() + "/", dialogs_);
        tool_->setMessageHandler([this](const std::vector<uint8_t>& d) { messages_.push_back(d); });
        return tool_->ReadinputExeFile(exe_);
    }
    std::string Tmp(const std::string& name) { return temp_->path() + "/" + name; }
    // Reads the whole file as bytes; a file that cannot be opened yields an empty string.
    static std::string Contents(const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    size_t FilesInTemp() {
        return size_t(
            std::distance(fs::directory_iterator(temp_->path()), fs::directory_iterator{}));
    }

    fs::path root_;
    std::unique_ptr<TempDir> temp_;
    std::string exe_;
    RecordingDialogs dialogs_;
    std::unique_ptr<PackageReader> tool_;
    // Every byte block the reader passes to the message handler, in the order received.
    std::vector<std::vector<uint8_t>> messages_;
};

TEST_F(PackageReaderTest, ExtractsEveryRecordWithItsNameAttributeAndBytes) {
    std::vector<PackageFile> files{
        {"control.cfg", ATTR_SETTINGS, std::vector<uint8_t>(224, 7)},
        {"image.bin", 0x080E, Bytes_("first image")},
        {"keep.bin", ATTR_UPGRADE | ATTR_KEEP_NAME | 0x20, Bytes_("kept")},
        {"Hello", ATTR_MESSAGE | ATTR_DEFAULT, Bytes_("message entry bytes")},
        {"empty.bin", 0x080D | 0x10, {}},
    };
    // The result is the sum of the record data sizes, 224 + 11 + 4 + 19 + 0 = 258; the program
    // copy in row 0 is not counted.
    EXPECT_EQ(Read(Package(files)), 224 + 11 + 4 + 19);
    EXPECT_TRUE(dialogs_.boxes.empty());
    const PackageTable& t = tool_->Entries();
    // Six rows: the program copy plus the five records.
    ASSERT_EQ(t.Count, 6);
    EXPECT_EQ(t.Entries[0].Path, Tmp("fwupgrade.tmp"));
    EXPECT_EQ(t.Entries[0].Attribute, 0);
    EXPECT_EQ(t.Entries[0].Kind, 0);
    EXPECT_EQ(Contents(t.Entries[0].Path), std::string(kProgram.begin(), kProgram.end()));
    EXPECT_EQ(t.Entries[1].Path, Tmp("control.cfg.tmp"));
    EXPECT_EQ(t.Entries[2].Path, Tmp("image.bin.tmp"));
    EXPECT_EQ(Contents(t.Entries[2].Path), "first image");
    // keep.bin and the message record Hello are extracted under their own names; the other records
    // get ".tmp" appended.
    EXPECT_EQ(t.Entries[3].Path, Tmp("keep.bin"));
    EXPECT_EQ(t.Entries[4].Path, Tmp("Hello"));
    EXPECT_EQ(t.Entries[5].Path, Tmp("empty.bin.tmp"));
    EXPECT_EQ(Contents(t.Entries[5].Path), "");
    for (int i = 1; i < 6; ++i) {
        EXPECT_EQ(t.Entries[i].Kind, 1);
        EXPECT_EQ(t.Entries[i].Attribute, files[i - 1].attribute);
        EXPECT_EQ(access(t.Entries[i].Path.c_str(), W_OK), 0) << "extracted files stay writable";
    }
    // Only the message record's bytes reach the handler, and only once.
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(std::string(messages_[0].begin(), messages_[0].end()), "message entry bytes");
    EXPECT_EQ(tool_->CountUpgradeFiles(), 3);
    EXPECT_EQ(tool_->SectionList(), "BA");

    RecordingLog log;
    tool_->LogInventory(log);
    ASSERT_EQ(log.lines.size(), 12u);
    EXPECT_EQ(log.lines[0], "Imbed file 0 : " + Tmp("fwupgrade.tmp"));
    EXPECT_EQ(log.lines[1], "Imbed File Attrib : 0");
    EXPECT_EQ(log.lines[3], "Imbed File Attrib : 4096");
    EXPECT_EQ(log.lines[4], "Imbed file 2 : " + Tmp("image.bin.tmp"));

    PackageTable copy;
    tool_->CopyEntries(copy);
    EXPECT_EQ(copy.Count, 6);
    EXPECT_EQ(copy.Entries[3].Path, Tmp("keep.bin"));

    // Destroying the reader is what must empty the temp folder.
    tool_.reset();
    EXPECT_EQ(FilesInTemp(), 0u) << "destruction deletes every extracted file";
}

TEST_F(PackageReaderTest, FileWithoutMagicIsCopiedWholeAsTheOnlyRow) {
    // With nothing appended there is no magic, so the whole file becomes row 0 and no record bytes
    // are counted.
    EXPECT_EQ(Read({}), 0);
    ASSERT_EQ(tool_->Entries().Count, 1);
    EXPECT_EQ(Contents(tool_->Entries().Entries[0].Path),
              std::string(kProgram.begin(), kProgram.end()));
    EXPECT_TRUE(dialogs_.boxes.empty());
}

TEST_F(PackageReaderTest, RecordsWithoutDataGiveZero) {
    // Records without data still become rows: the program copy plus two, while the byte total
    // stays 0.
    EXPECT_EQ(Read(Package({{"a", 0x080D, {}}, {"b", 0x080D, {}}})), 0);
    EXPECT_EQ(tool_->Entries().Count, 3);
}

TEST_F(PackageReaderTest, OtherVersionsAreRefusedWithTheVersionBox) {
    for (uint16_t version : {3, 5}) {
        auto pkg = Package({{"a.bin", 0x080D, Bytes_("x")}});
        // Overwrites the low byte of the version field: it sits 14 bytes from the end, ahead of
        // its own second byte, the two 2-byte count and length fields and the magic.
        pkg[pkg.size() - 14] = static_cast<uint8_t>(version);
        dialogs_.boxes.clear();
        EXPECT_EQ(Read(pkg), -2);
        ASSERT_EQ(dialogs_.boxes.size(), 1u);
        EXPECT_EQ(dialogs_.boxes[0].text, "Please change append tool to version V1.23.");
        EXPECT_EQ(dialogs_.boxes[0].caption, "Version Not support");
        EXPECT_EQ(dialogs_.boxes[0].buttons, Buttons::Ok);
        // A refused version leaves no rows at all, not even the program copy.
        EXPECT_EQ(tool_->Entries().Count, 0);
    }
}

// Damaged and hostile packages: result -1 with one box naming the fault, and
// nothing extracted outside the temp folder.
struct BadPackage {
    const char* what;
    std::vector<uint8_t> package;
    const char* reason;  // expected after "Imbed package damaged : "
};

std::vector<uint8_t> Cat(std::vector<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST_F(PackageReaderTest, DamagedOrHostilePackagesAreRefused) {
    auto rec = RawRecord(38 + 3, 0x080D, "a.bin", Bytes_("abc"));
    // The first trailer offset is the whole package length: 41 bytes of record plus an 18-byte
    // trailer gives 59.
    const uint32_t P = uint32_t(rec.size() + 18);
    std::vector<BadPackage> cases{
        {"record length below its header",
         Cat({RawRecord(20, 0x080D, "a.bin", Bytes_("abc")), RawTrailer({P}, 4, 1, 18)}),
         "record 1 has length 20, below its header"},
        {"package length larger than the file", Cat({rec, RawTrailer({100000}, 4, 1, 18)}),
         "package length 100000 larger than the file"},
        {"package length smaller than the trailer", Cat({rec, RawTrailer({10}, 4, 1, 18)}),
         "package length smaller than its trailer"},
        {"trailer length that does not match the count", Cat({rec, RawTrailer({P}, 4, 2, 18)}),
         "trailer length 18 does not match 2 records"},
        {"trailer longer than the file", RawTrailer({}, 4, 9000, 36014),
         "trailer larger than the file"},
        {"record running past the trailer",
         Cat({RawRecord(38 + 30, 0x080D, "a.bin", Bytes_("abc")), RawTrailer({P}, 4, 1, 18)}),
         "record 1 runs past the package trailer"},
        {"records that do not reach the trailer",
         Cat({RawRecord(38 + 1, 0x080D, "a.bin", Bytes_("abc")), RawTrailer({P}, 4, 1, 18)}),
         "records do not fill the package"},
        {"name without a zero byte",
         Cat({RawRecord(38 + 3, 0x080D, std::string(32, 'n'), Bytes_("abc")),
              RawTrailer({P}, 4, 1, 18)}),
         "record 1 has a name without an end"},
        {"empty name", Cat({RawRecord(41, 0x080D, "", Bytes_("abc")), RawTrailer({P}, 4, 1, 18)}),
         "record 1 has an empty file name"},
        {"dot dot",
         Cat({RawRecord(41, ATTR_KEEP_NAME, "..", Bytes_("abc")), RawTrailer({P}, 4, 1, 18)}),
         "record 1 has the file name \"..\""},
        {"path with a folder",
         Cat({RawRecord(41, ATTR_MESSAGE, "../evil", Bytes_("abc")), RawTrailer({P}, 4, 1, 18)}),
         "record 1 has a file name with a folder: ../evil"},
        {"duplicate names", Cat({rec, rec, RawTrailer({P + 41, P}, 4, 2, 22)}),
         "record 2 repeats the file name a.bin"},
    };
    // The duplicate case has two records and a 22-byte trailer.
    cases.back().package =
        Cat({rec, rec, RawTrailer({uint32_t(2 * rec.size() + 22), 0}, 4, 2, 22)});
    // Each case must fail with -1 and exactly one box, leave the temp folder empty, and create
    // nothing named evil in root_ for the "../evil" case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dialogs_.boxes.clear();
        EXPECT_EQ(Read(c.package), -1);
        ASSERT_EQ(dialogs_.boxes.size(), 1u);
        EXPECT_EQ(dialogs_.boxes[0].text, std::string("Imbed package damaged : ") + c.reason);
        EXPECT_EQ(dialogs_.boxes[0].caption, "File Error");
        EXPECT_EQ(FilesInTemp(), 0u);
        EXPECT_FALSE(fs::exists(root_ / "evil"));
    }
}

// 64 records plus the program copy make 65 rows, one more than the reader accepts.
TEST_F(PackageReaderTest, SixtyFourRowsAtMost) {
    std::vector<PackageFile> files;
    files.reserve(64);
    for (int i = 0; i < 64; ++i)
        files.push_back({std::string("f").append(std::to_string(i)), 0x080D, Bytes_("x")});
    EXPECT_EQ(Read(Package(files)), -1);
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    EXPECT_EQ(dialogs_.boxes[0].text, "Max Add File is 64");
    EXPECT_EQ(dialogs_.boxes[0].caption, "Add AppendFile Error");
    EXPECT_EQ(dialogs_.boxes[0].buttons, Buttons::YesNoCancel);
    // The 64 rows made before the limit (the program copy and 63 records) stay in the table until
    // the reader is destroyed.
    EXPECT_EQ(tool_->Entries().Count, 64) << "rows extracted before the limit stay";
    tool_.reset();
    EXPECT_EQ(FilesInTemp(), 0u);

    files.pop_back();
    dialogs_.boxes.clear();
    // With 63 records the table holds exactly 64 rows and the result is one byte per record, 63.
    EXPECT_EQ(Read(Package(files)), 63);
    EXPECT_TRUE(dialogs_.boxes.empty());
}

TEST_F(PackageReaderTest, RecordNamedLikeTheProgramCopyIsRefusedSayingSo) {
    // Extracted as "fwupgrade.tmp", the program copy's own name, whether the
    // ".tmp" is added or kept from the record.
    for (const PackageFile& f : {PackageFile{"fwupgrade", 0x080D, Bytes_("x")},
                                 PackageFile{"fwupgrade.tmp", 0x010D, Bytes_("x")}}) {
        dialogs_.boxes.clear();
        EXPECT_EQ(Read(Package({f})), -1) << f.name;
        ASSERT_EQ(dialogs_.boxes.size(), 1u);
        EXPECT_EQ(dialogs_.boxes[0].text, "Packaged file " + f.name +
                                              " takes the name of the program copy " +
                                              Tmp("fwupgrade.tmp"));
        EXPECT_EQ(dialogs_.boxes[0].caption, "Package Error");
        EXPECT_EQ(dialogs_.boxes[0].buttons, Buttons::OkCancel);
        // Destroyed inside the loop so the files from this pass are gone before the temp folder is
        // counted.
        tool_.reset();
        EXPECT_EQ(FilesInTemp(), 0u);
    }
}

TEST_F(PackageReaderTest, UnreadableProgramFileGivesTheOpenBox) {
    // Built directly, without Read, so no program file is written and the ".missing" path does not
    // exist.
    tool_ = std::make_unique<PackageReader>(temp_->path() + "/", dialogs_);
    EXPECT_EQ(tool_->ReadinputExeFile(exe_ + ".missing"), -1);
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    EXPECT_EQ(dialogs_.boxes[0].text, "Error to open exeFile : " + exe_ + ".missing");
    EXPECT_EQ(dialogs_.boxes[0].caption, "Function Error");
    EXPECT_EQ(dialogs_.boxes[0].buttons, Buttons::YesNoCancel);

    dialogs_.boxes.clear();
    // read_imbed_file fails on the same missing path with its own box text and caption.
    EXPECT_EQ(tool_->read_imbed_file(exe_ + ".missing"), -1);
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    EXPECT_EQ(dialogs_.boxes[0].text, "Open Imbeded file : " + exe_ + ".missing" + "error");
    EXPECT_EQ(dialogs_.boxes[0].caption, "Funtion Error");
}

TEST_F(PackageReaderTest, TempFolderThatVanishedFailsTheCopyWithItsBox) {
    // Only the temp folder goes; the program file in root_ can still be written, so the failure
    // comes from copying it into the missing folder.
    fs::remove(temp_->path());
    EXPECT_EQ(Read({}), -1);
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    EXPECT_EQ(dialogs_.boxes[0].text, "Myfilecopy function error >> " + Tmp("fwupgrade.tmp"));
    EXPECT_EQ(dialogs_.boxes[0].caption, "Function Error");
    EXPECT_EQ(dialogs_.boxes[0].buttons, Buttons::OkCancel);
}

TEST(PackageFormat, ShippedExampleGivesItsTrailerOffsets) {
    // Each offset is counted back from the package end: 8296 = 8262 + 34, the trailer for five
    // records (4 × 5 + 14), and each earlier value adds the preceding record, e.g. 104848 = 8296 +
    // 96552, up to 234002 = 233740 + 262.
    EXPECT_EQ(TrailerOffsets({262, 16454, 112438, 96552, 8262}),
              (std::vector<uint32_t>{234002, 233740, 217286, 104848, 8296}));
}

TEST(PackageFormat, SectionLetters) {
    // Checked values only: 1 to 13 give A to M, while 14 and 15 give T and X, not N and O.
    const std::pair<unsigned, const char*> cases[] = {{0, ""},   {1, "A"},  {2, "B"},
                                                      {13, "M"}, {14, "T"}, {15, "X"}};
    for (auto [n, letter] : cases) EXPECT_EQ(SectionLetter(n), letter) << n;
}

TEST(TempRootChoice, TempAnyCaseThenTmpdirThenTmp) {
    // "Temp" in any case wins even when it comes after TMPDIR; a variable that only starts with
    // TEMP, or an empty TEMP, is skipped, leaving /tmp.
    EXPECT_EQ(TempRoot({"TMPDIR=/b", "Temp=/a"}), "/a");
    EXPECT_EQ(TempRoot({"TMPDIR=/b"}), "/b");
    EXPECT_EQ(TempRoot({"TEMPO=/x", "TEMP="}), "/tmp");
}

}  // namespace
}  // namespace fw
