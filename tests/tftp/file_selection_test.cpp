// The upgrade file selection rule for the three methods: the decision table,
// whole runs over packages with their exact log lines, quiet look-aheads,
// message rows and the byte pre-count.
#include "package/upload_selection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "package/package_format.h"
#include "platform/recording_seams.h"
#include "platform/temp_dir.h"

namespace fw {
namespace {

using Lines = std::vector<std::string>;

constexpr uint16_t U = ATTR_UPGRADE, D = ATTR_DEFAULT, R = ATTR_ROMID_CHECK, N = ATTR_NORMAL_CHECK,
                   T = ATTR_TFTP_CHECK, M = ATTR_MESSAGE;

struct Method {
    const char* name;
    const SelectionMethod& rule;
};
const Method kMethods[] = {
    {"TFTP", kTftpSelection}, {"HTTP", kHttpSelection}, {"FTP", kFtpSelection}};

TEST(FileSelection, SectionLetters) {
    std::string s;
    for (unsigned section : {0u, 3u, 14u, 3u, 15u, 1u, 13u, 15u, 0u})
        AddSectionLetter(s, static_cast<uint16_t>(U | (section << 4)));
    EXPECT_EQ(s, "CTXAM");
}

// Every row of the decision table, for each method.
TEST(FileSelection, DecisionTable) {
    struct Row {
        uint16_t attribute;  // without the check bit; `enabled` adds the method's
        bool enabled, romIdFilePut, match;
        bool put, sets, clears;
        const char* line;  // "disabled": the method's own disabled line
        bool lineInQuiet;
    };
    const Row rows[] = {
        {U | D, false, false, true, false, false, false, "disabled", true},
        {U | R, false, false, true, false, false, false, "disabled", true},
        {U | D | R, false, true, true, false, false, false, "disabled", true},
        {U | D, true, false, false, true, false, false, "Put Upgrade File without IDCheck >>",
         false},
        {U | D, true, true, false, true, false, false, "Put Upgrade File without IDCheck >>",
         false},
        {U | D | R, true, false, false, true, false, false, "Put Default Upgrade File >>", false},
        {U | D | R, true, true, true, false, false, true, "Default Upgrade File Ignore >>", false},
        {U | R, true, false, true, true, true, false, "Put Upgrade File >>", false},
        {U | R, true, true, true, true, true, false, "Put Upgrade File >>", false},
        {U | R, true, false, false, false, false, false,
         "Module name different. Ignore Upgrade File >>", false},
        {U, true, false, true, false, false, false, "Unkown Attribute. Ignore Upgrade File >>",
         false},
    };
    for (const Method& m : kMethods) {
        for (const Row& r : rows) {
            const uint16_t a = r.attribute | (r.enabled ? m.rule.checkBit : 0);
            SCOPED_TRACE(::testing::Message() << m.name << " attribute " << a << " put flag "
                                              << r.romIdFilePut << " match " << r.match);
            const ImageDecision d = DecideImage(m.rule, a, r.romIdFilePut, r.match);
            EXPECT_EQ(d.put, r.put);
            EXPECT_EQ(d.setRomIdFilePut, r.sets);
            EXPECT_EQ(d.clearRomIdFilePut, r.clears);
            EXPECT_EQ(d.line, std::string(r.line) == "disabled" ? m.rule.disabledLine : r.line);
            EXPECT_EQ(d.lineInQuiet, r.lineInQuiet);
        }
        // The other method's check bit does not enable an image.
        const uint16_t other = m.rule.checkBit == T ? N : T;
        EXPECT_FALSE(DecideImage(m.rule, U | D | other, false, true).put) << m.name;
    }
    EXPECT_EQ(std::string(kTftpSelection.disabledLine),
              "Ignore Upgrade File for TFTP check disable >>");
    EXPECT_EQ(std::string(kHttpSelection.disabledLine),
              "Ignore Upgrade File for Normal check disable >>");
    EXPECT_EQ(std::string(kFtpSelection.disabledLine), kHttpSelection.disabledLine);

    // A disabled image with neither bit: HTTP takes the last row of the table.
    for (const Method& m : kMethods) {
        const ImageDecision d = DecideImage(m.rule, U, false, true);
        EXPECT_FALSE(d.put);
        EXPECT_EQ(d.line, &m.rule == &kHttpSelection ? "Unkown Attribute. Ignore Upgrade File >>"
                                                     : m.rule.disabledLine)
            << m.name;
        EXPECT_EQ(d.lineInQuiet, &m.rule != &kHttpSelection) << m.name;
    }
}

class Selection : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        dir_ = TempDir::Create(::testing::TempDir(), &why);
        ASSERT_TRUE(dir_) << why;
    }

    // Adds a row whose file holds `size` bytes (no file at all for -1).
    std::string Add(const std::string& name, uint16_t attribute, int size = 10) {
        std::string path = dir_->path() + "/" + name;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        if (size >= 0) std::ofstream(path, std::ios::binary) << std::string(size_t(size), 'x');
        EXPECT_TRUE(table_.add(path, attribute, attribute ? 1 : 0));
        return path;
    }

    UpgradeFileSelector Selector(const SelectionMethod& m, const std::string& romId = "ab12") {
        return UpgradeFileSelector(m, table_, romId, log_);
    }

    // One search as a method makes it: every message it stops at is taken
    // (as if shown) and the search goes on behind it.
    int32_t Next(UpgradeFileSelector& sel, int32_t start, bool verbose = true) {
        int32_t r = sel.SelectNextFile(start, verbose);
        while (r == SELECT_MESSAGE) {
            shown_.push_back(sel.message());
            r = sel.ContinueSelection();
        }
        return r;
    }

    // Runs the rule as a method does: from row 0, then behind each row sent.
    std::vector<int32_t> Walk(UpgradeFileSelector& sel, int32_t* end) {
        std::vector<int32_t> sent;
        sel.Reset();
        int32_t r = Next(sel, 0);
        while (r >= 0 && r < kMaxPackageEntries) {
            sent.push_back(r);
            sel.state().CurrentRow = r + 1;
            r = Next(sel, r + 1);
        }
        *end = r;
        return sent;
    }

    std::unique_ptr<TempDir> dir_;
    PackageTable table_;
    RecordingLog log_;
    std::vector<MessageFile> shown_;
};

// A package like the shipped one plus a message and an HTTP/FTP-only image,
// walked by each method with every line it writes.
TEST_F(Selection, WholeRunsLogEveryRow) {
    const std::string p0 = Add("fwupgrade.tmp", 0);
    const std::string p1 = Add("control.cfg.tmp", ATTR_SETTINGS);
    const std::string p2 = Add("hello", M | D);
    const std::string p3 = Add("AB12-x.bin.tmp", U | R | N | T | 0x10);
    const std::string p4 = Add("d1.bin.tmp", U | D | R | N | T | 0x20);
    const std::string p5 = Add("d2.bin.tmp", U | D | R | N | T | 0x20);
    const std::string p6 = Add("x.bin.tmp", U | D | N);

    const Lines tftp = {"File Attribute : 0",
                        "File Attribute : 4096",
                        "Unknow File Attribute -> 4096",
                        "File Attribute : 1025",
                        "Show Message to User : " + p2,
                        "File Attribute : 2078",
                        "Put Upgrade File >>" + p3,
                        "File Attribute : 2095",
                        "Default Upgrade File Ignore >>" + p4,
                        "File Attribute : 2095",
                        "Put Default Upgrade File >>" + p5,
                        "File Attribute : 2053",
                        "Ignore Upgrade File for TFTP check disable >>" + p6};
    const Lines normal = {"File Count : 7",
                          "i= 0",
                          "File Attribute : 0",
                          "i= 1",
                          "File Attribute : 4096",
                          "Unknow File Attribute -> 4096",
                          "i= 2",
                          "File Attribute : 1025",
                          "Show Message to User : " + p2,
                          "i= 3",
                          "File Attribute : 2078",
                          "Put Upgrade File >>" + p3,
                          "File Count : 7",
                          "i= 4",
                          "File Attribute : 2095",
                          "Default Upgrade File Ignore >>" + p4,
                          "i= 5",
                          "File Attribute : 2095",
                          "Put Default Upgrade File >>" + p5,
                          "File Count : 7",
                          "i= 6",
                          "File Attribute : 2053",
                          "Put Upgrade File without IDCheck >>" + p6,
                          "File Count : 7"};
    struct Case {
        const Method& m;
        Lines log;
        std::vector<int32_t> sent;
        int mode;
    } cases[] = {{kMethods[0], tftp, {3, 5}, kTftpMode},
                 {kMethods[1], normal, {3, 5, 6}, kFtpMode},
                 {kMethods[2], normal, {3, 5, 6}, kFtpMode}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m.name);
        log_.lines.clear();
        shown_.clear();
        // The rows a check before the run looks at are the rows the run sends.
        EXPECT_EQ(RowsToSend(c.m.rule, table_, "ab12"), c.sent);
        EXPECT_TRUE(log_.lines.empty() && shown_.empty());
        UpgradeFileSelector sel = Selector(c.m.rule);
        int32_t end = 0;
        EXPECT_EQ(Walk(sel, &end), c.sent);
        EXPECT_EQ(end, SELECT_DONE);
        EXPECT_EQ(log_.lines, c.log);
        EXPECT_EQ(sel.state().UpgradedSections, "AB");
        EXPECT_EQ(sel.state().PutCount, &c.m.rule == &kTftpSelection ? 2 : 0);
        EXPECT_EQ(sel.state().LastError, "");
        ASSERT_EQ(shown_.size(), 1u);
        EXPECT_EQ(shown_[0].data, std::vector<uint8_t>(10, 'x'));
        EXPECT_EQ(shown_[0].attribute, M | D);
        EXPECT_EQ(shown_[0].mode, c.mode);
        EXPECT_EQ(shown_[0].romId, "ab12");
        EXPECT_EQ(shown_[0].path, p2);
    }
}

// Orders and ROM IDs of the images decide what is sent; the same for all methods.
TEST_F(Selection, ImageOrderAndRomId) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, uint16_t>> rows;
        const char* romId;
        std::vector<int32_t> sent;
        const char* sections;
    } cases[] = {
        {"A, D1, D2: D1 stands aside for A",
         {{"ab12a", U | R | 0x10}, {"d1", U | D | R | 0x20}, {"d2", U | D | R | 0x30}},
         "ab12",
         {0, 2},
         "AC"},
        {"D before A: both",
         {{"d", U | D | R | 0x20}, {"AB12a", U | R | 0x10}},
         "ab12",
         {0, 1},
         "BA"},
        {"empty ROM ID: the first ROM-ID image",
         {{"zz", U | R}, {"yy", U | R}, {"d", U | D | R}},
         "",
         {0, 1},
         ""},
        {"no match: the default", {{"AB1X", U | R}, {"d", U | D | R}}, "ab12", {1}, ""},
        {"sections 14, 15 and 3 twice",
         {{"a", U | D | 0xE0}, {"b", U | D | 0xF0}, {"c", U | D | 0x30}, {"e", U | D | 0x30}},
         "",
         {0, 1, 2, 3},
         "TXC"},
        {"a ROM-ID folder is not a ROM-ID name", {{"sub/x", U | R}}, "sub", {}, ""},
    };
    for (const Method& m : kMethods) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << m.name << ": " << c.what);
            table_.clear();
            for (auto [name, attribute] : c.rows)
                Add(name, static_cast<uint16_t>(attribute | m.rule.checkBit));
            EXPECT_EQ(RowsToSend(m.rule, table_, c.romId), c.sent);
            UpgradeFileSelector sel = Selector(m.rule, c.romId);
            int32_t end = 0;
            EXPECT_EQ(Walk(sel, &end), c.sent);
            EXPECT_EQ(end, c.sent.empty() ? SELECT_NOTHING : SELECT_DONE);
            EXPECT_EQ(sel.state().UpgradedSections, c.sections);
        }
    }
}

// Messages and images that no method may send: messages still shown, then
// nothing to do, said the way each method says it.
TEST_F(Selection, NothingEnabled) {
    for (const Method& m : kMethods) {
        SCOPED_TRACE(m.name);
        table_.clear();
        shown_.clear();
        Add("note", M | D | U | N | T);  // a message, whatever else its word says
        Add("other", static_cast<uint16_t>(U | D | (m.rule.checkBit == T ? N : T)));
        Add("neither", U | D | R);
        UpgradeFileSelector sel = Selector(m.rule);
        sel.Reset();
        EXPECT_EQ(Next(sel, 0), SELECT_NOTHING);
        EXPECT_EQ(shown_.size(), 1u);
        EXPECT_EQ(sel.state().LastError,
                  &m.rule == &kTftpSelection ? "" : "ignore all files error");
        EXPECT_EQ(sel.CountUploadBytes(), 0);  // never sent, so never counted
    }
}

// HTTP looks ahead quietly: the answer a verbose search would give, with the
// state, the messages and all lines but the disabled ones left alone.
TEST_F(Selection, QuietLookAheadChangesNothing) {
    Add("AB12a", U | R | N | 0x10);
    const std::string msg = Add("note", M | D);
    const std::string off = Add("off", U | D);
    Add("d1", U | D | R | N | 0x20);
    Add("d2", U | D | R | N | 0x30);

    UpgradeFileSelector sel = Selector(kHttpSelection);
    sel.Reset();
    ASSERT_EQ(Next(sel, 0), 0);
    sel.state().CurrentRow = 0;
    const SelectionState before = sel.state();
    log_.lines.clear();
    shown_.clear();

    EXPECT_EQ(Next(sel, 1, false), 4);  // skips d1 as a verbose search would
    EXPECT_EQ(log_.lines, Lines{"Ignore Upgrade File for Normal check disable >>" + off});
    EXPECT_TRUE(shown_.empty());
    EXPECT_EQ(sel.state().RomIdFilePut, before.RomIdFilePut);
    EXPECT_EQ(sel.state().UpgradedSections, before.UpgradedSections);
    EXPECT_EQ(sel.state().LastError, before.LastError);

    log_.lines.clear();
    EXPECT_EQ(Next(sel, 1, true), 4);
    EXPECT_EQ(shown_.size(), 1u);
    EXPECT_EQ(sel.state().UpgradedSections, "AC");
    EXPECT_FALSE(sel.state().RomIdFilePut);

    // From the end: done; and a quiet search that finds nothing sets no text.
    EXPECT_EQ(Next(sel, 5, false), SELECT_DONE);
    PackageTable empty;
    UpgradeFileSelector none(kHttpSelection, empty, "", log_);
    EXPECT_EQ(Next(none, 0, false), SELECT_NOTHING);
    EXPECT_EQ(none.state().LastError, "");

    // TFTP and FTP have no quiet search: the flag is ignored.
    for (const SelectionMethod* m : {&kTftpSelection, &kFtpSelection}) {
        shown_.clear();
        UpgradeFileSelector s = Selector(*m);
        s.Reset();
        Next(s, 1, false);
        EXPECT_EQ(shown_.size(), 1u);
    }
}

TEST_F(Selection, MessageFilesThatCannotBeOpenedOrShown) {
    const std::string gone = Add("gone", M | D, -1);
    Add("img", U | D | N | T);
    for (const Method& m : kMethods) {
        SCOPED_TRACE(m.name);
        log_.lines.clear();
        UpgradeFileSelector sel = Selector(m.rule);
        sel.Reset();
        EXPECT_EQ(Next(sel, 0), -1);
        EXPECT_EQ(log_.lines.back(), "Message file onen error : " + gone);
        EXPECT_EQ(sel.state().LastError,
                  &m.rule == &kHttpSelection ? "Message file onen error : " + gone : "");
    }

    // Not a message entry (or a folder that cannot be read): the walk stops
    // at each, and what it hands over is a read error (the box), then on.
    table_.clear();
    const std::string bad = Add("bad", M | D);
    std::filesystem::create_directories(dir_->path() + "/dir");
    EXPECT_TRUE(table_.add(dir_->path() + "/dir", M | D, 1));
    Add("img", U | D | N | T);
    for (const Method& m : kMethods) {
        SCOPED_TRACE(m.name);
        shown_.clear();
        log_.lines.clear();
        UpgradeFileSelector sel = Selector(m.rule);
        sel.Reset();
        EXPECT_EQ(Next(sel, 0), 2);
        ASSERT_EQ(shown_.size(), 2u);
        for (const MessageFile& f : shown_) EXPECT_TRUE(PlanMessage(f).readError()) << f.path;
        EXPECT_TRUE(shown_[1].data.empty());
        // Only the file that was read is said to be shown.
        EXPECT_EQ(std::count(log_.lines.begin(), log_.lines.end(), "Show Message to User : " + bad),
                  1);
        EXPECT_EQ(std::count_if(log_.lines.begin(), log_.lines.end(),
                                [](const std::string& l) {
                                    return l.rfind("Show Message to User : ", 0) == 0;
                                }),
                  1);
    }
}

// The walk stops at every message in package order, between the images
// around it; each stop goes on behind the message, and the end rule still
// counts from where the search began.
TEST_F(Selection, StopsAtEachMessageInOrder) {
    Add("m0", M | D);
    Add("AB12a", U | R | N | T | 0x10);
    Add("m2", M | D);
    Add("m3", M | R);
    Add("off", U | D);  // no method's check bit
    for (const Method& m : kMethods) {
        SCOPED_TRACE(m.name);
        UpgradeFileSelector sel = Selector(m.rule);
        sel.Reset();
        std::string trace;
        int32_t r = sel.SelectNextFile(0);
        for (int guard = 0; guard < 10; ++guard) {
            if (r == SELECT_MESSAGE) {
                trace += "m:" + std::filesystem::path(sel.message().path).filename().string() + " ";
                r = sel.ContinueSelection();
            } else if (r >= 0 && r < kMaxPackageEntries) {
                trace += "i:" + std::to_string(r) + " ";
                sel.state().CurrentRow = r + 1;
                r = sel.SelectNextFile(r + 1);
            } else {
                break;
            }
        }
        EXPECT_EQ(trace, "m:m0 i:1 m:m2 m:m3 ");
        EXPECT_EQ(r, SELECT_DONE);
        EXPECT_EQ(sel.message().mode, &m.rule == &kTftpSelection ? kTftpMode : kFtpMode);
        EXPECT_EQ(sel.message().attribute, M | R);
    }
    // Only messages and nothing to send: stopping at them changes no end.
    table_.clear();
    Add("m0", M | D);
    Add("m1", M | D);
    for (const Method& m : kMethods) {
        SCOPED_TRACE(m.name);
        shown_.clear();
        UpgradeFileSelector sel = Selector(m.rule);
        sel.Reset();
        EXPECT_EQ(Next(sel, 0), SELECT_NOTHING);
        EXPECT_EQ(shown_.size(), 2u);
    }
}

TEST_F(Selection, PreCountAddsWhatWillBeSentOrSaysWhyNot) {
    Add("AB12a", U | R | N | T, 100);
    Add("d1", U | D | R | N | T, 1000);  // stands aside for AB12a
    Add("d2", U | D | R | N | T, 30);
    Add("note", M | D, 5);
    Add("x", U | D | N, 7);  // HTTP and FTP only
    for (const Method& m : kMethods) {
        SCOPED_TRACE(m.name);
        log_.lines.clear();
        UpgradeFileSelector sel = Selector(m.rule);
        sel.Reset();
        sel.state().RomIdFilePut = true;
        const int64_t want = &m.rule == &kTftpSelection ? 130 : 137;
        EXPECT_EQ(sel.CountUploadBytes(), want);
        EXPECT_EQ(log_.lines, Lines{"Upgrade File Length : " + std::to_string(want)});
        EXPECT_FALSE(sel.state().RomIdFilePut);
    }

    const std::string missing = Add("missing", U | D | N | T, -1);
    for (const Method& m : kMethods) {
        SCOPED_TRACE(m.name);
        log_.lines.clear();
        UpgradeFileSelector sel = Selector(m.rule);
        sel.Reset();
        EXPECT_EQ(sel.CountUploadBytes(), -1);
        const std::string text = "File Seek error : " + missing;
        if (&m.rule == &kTftpSelection) {
            EXPECT_EQ(log_.lines, Lines{text});
            EXPECT_EQ(sel.state().LastError, "");
        } else {
            EXPECT_TRUE(log_.lines.empty());
            EXPECT_EQ(sel.state().LastError, text);
        }
    }
}

// End rules: TFTP needs a later start row and images sent; HTTP and FTP
// need a later start row or current row.
TEST_F(Selection, EndRules) {
    Add("note", M | D);
    struct Case {
        const SelectionMethod& m;
        int32_t start, currentRow;
        uint16_t putCount;
        int32_t result;
    } cases[] = {
        {kTftpSelection, 0, 0, 3, SELECT_NOTHING}, {kTftpSelection, 1, 0, 0, SELECT_NOTHING},
        {kTftpSelection, 1, 0, 1, SELECT_DONE},    {kHttpSelection, 0, 0, 0, SELECT_NOTHING},
        {kHttpSelection, 1, 0, 0, SELECT_DONE},    {kHttpSelection, 0, 2, 0, SELECT_DONE},
        {kFtpSelection, 0, 0, 0, SELECT_NOTHING},  {kFtpSelection, 0, 1, 0, SELECT_DONE},
        {kFtpSelection, -5, 0, 0, SELECT_NOTHING},
    };
    for (const Case& c : cases) {
        UpgradeFileSelector sel = Selector(c.m);
        sel.Reset();
        sel.state().CurrentRow = c.currentRow;
        sel.state().PutCount = c.putCount;
        EXPECT_EQ(Next(sel, c.start), c.result)
            << c.m.disabledLine << " start " << c.start << " current " << c.currentRow;
    }
}

}  // namespace
}  // namespace fw
