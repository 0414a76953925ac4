/*
 * Tests the advice layer: AdviceIds maps a RunOutcome to advice ids, AdviceFor turns those ids
 * into notes with text, which package-supplied PackageAdvice records may replace, and
 * OutcomeAdvice returns what a run stored or else the generic notes. The table from AdviceTable is
 * checked against the ADVICE section of the fwupgrade.1 man page, and the text format of package
 * records is round-tripped through FormatPackageAdvice and ParsePackageAdvice. Outcome and Joined
 * are local helpers: one builds an outcome of a given kind, the other flattens ids into one
 * comma-separated string for comparison.
 */
#include "engine/advice.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

namespace fw {
namespace {

// Every outcome carries module ZEPH0001, so the ROM ID matching in PackageWordsForItsRomIds starts
// from a known router ID unless a case overrides it.
RunOutcome Outcome(OutcomeKind kind, std::string method = "", int64_t bytes = 0) {
    RunOutcome o;
    o.kind = kind;
    o.method = std::move(method);
    o.bytes = bytes;
    o.routerInfo.module = "ZEPH0001";
    return o;
}

// Joins with commas and no spaces; an empty list gives "", which is what the success cases expect.
std::string Joined(const std::vector<std::string>& ids) {
    std::string out;
    for (const std::string& id : ids) out += (out.empty() ? "" : ",") + id;
    return out;
}

// Each failure road, as the outcome's facts tell it, and the advice it gets.
TEST(Advice, EachFailureGetsItsIds) {
    struct Case {
        const char* road;
        RunOutcome outcome;
        std::string ids;
    };
    // Each helper sets one fact on a copy, so a case adds only the flag its road needs.
    auto moved = [](RunOutcome o) {
        o.transferMoved = true;
        return o;
    };
    auto otherInterfaces = [](RunOutcome o) {
        o.otherInterfaces = true;
        return o;
    };
    auto noPing = [](RunOutcome o) {
        o.echoRefused = true;
        return o;
    };
    // The expected strings follow AdviceIds' order: network.interface comes before
    // recovery.no_reply, but network.no_ping after it. For TFTP the byte count and transferMoved
    // pick the id: with no bytes and no movement it is tftp.no_ack, with 512 bytes it is
    // transfer.failed, and with movement it is transfer.stalled.
    const std::vector<Case> cases = {
        {"success", Outcome(OutcomeKind::Success, "HTTP", 100), ""},
        {"checked", Outcome(OutcomeKind::Checked), ""},
        {"confirmed", Outcome(OutcomeKind::Confirmed, "HTTP", 100), ""},
        {"silent router", Outcome(OutcomeKind::RouterNotFound), "recovery.no_reply"},
        {"other interface", otherInterfaces(Outcome(OutcomeKind::RouterNotFound)),
         "network.interface,recovery.no_reply"},
        {"no ping, not found", noPing(Outcome(OutcomeKind::RouterNotFound)),
         "recovery.no_reply,network.no_ping"},
        {"no echo", Outcome(OutcomeKind::NotAnswering), "router.no_echo"},
        {"no ACK of block 0", Outcome(OutcomeKind::Stalled, "TFTP"), "tftp.no_ack"},
        {"resends unanswered", Outcome(OutcomeKind::TransferFailed, "TFTP"), "tftp.no_ack"},
        {"TFTP stalled while writing", moved(Outcome(OutcomeKind::Stalled, "TFTP")),
         "transfer.stalled"},
        {"HTTP stalled", Outcome(OutcomeKind::Stalled, "HTTP"), "transfer.stalled"},
        {"TFTP broke off", Outcome(OutcomeKind::TransferFailed, "TFTP", 512), "transfer.failed"},
        {"FTP broke off", Outcome(OutcomeKind::TransferFailed, "FTP"), "transfer.failed"},
        {"wrong password", Outcome(OutcomeKind::PasswordRefused, "HTTP"), "login.password"},
        {"image refused", Outcome(OutcomeKind::ImageRefused, "HTTP", 40000), "image.refused"},
        {"not returned", Outcome(OutcomeKind::NotReturned, "HTTP"), "confirm.not_returned"},
        {"not returned, no ping", noPing(Outcome(OutcomeKind::NotReturned, "HTTP")),
         "confirm.not_returned,network.no_ping"},
        {"other firmware", Outcome(OutcomeKind::OtherFirmware, "FTP"), "confirm.other_firmware"},
        {"cancelled", Outcome(OutcomeKind::Cancelled), "run.cancelled"},
        {"local file", Outcome(OutcomeKind::LocalError), "local.file"},
        {"ROM short", Outcome(OutcomeKind::RomShort, "FTP"), "rom.short"},
        {"refused input", Outcome(OutcomeKind::RefusedInput), "input.refused"},
        // A fact that belongs to another road changes nothing here.
        {"no ping, wrong password", noPing(Outcome(OutcomeKind::PasswordRefused)),
         "login.password"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Joined(AdviceIds(c.outcome)), c.ids) << c.road;
        const std::vector<AdviceNote> notes = AdviceFor(c.outcome);
        // AdviceFor must give exactly one note per id, and each note must have some text.
        ASSERT_EQ(notes.size(), AdviceIds(c.outcome).size()) << c.road;
        for (const AdviceNote& n : notes) EXPECT_FALSE(n.text.empty()) << c.road << " " << n.id;
    }
}

// Every id the program gives has its entry in the ADVICE section of the man
// page, and the table's words are short: one to three sentences.
TEST(Advice, EveryIdIsInTheManPage) {
    // FWUPGRADE_SOURCE_DIR is a string macro set at compile time, so the page is read from the
    // source tree whatever the working directory is.
    std::ifstream in(FWUPGRADE_SOURCE_DIR "/data/man/fwupgrade.1");
    ASSERT_TRUE(in) << "cannot read data/man/fwupgrade.1";
    std::stringstream whole;
    whole << in.rdbuf();
    const std::string page = whole.str();
    const size_t section = page.find("\n.SH ADVICE\n");
    ASSERT_NE(section, std::string::npos) << "no ADVICE section";
    // If no later .SH follows, next is npos and substr takes the rest of the page.
    const size_t next = page.find("\n.SH ", section + 1);
    const std::string advice = page.substr(section, next - section);
    std::set<std::string_view> seen;
    for (const AdviceEntry& e : AdviceTable()) {
        EXPECT_TRUE(seen.insert(e.id).second) << "twice in the table: " << e.id;
        // An entry is a .TP line followed by .B and the id alone on its line.
        EXPECT_NE(advice.find("\n.TP\n.B " + std::string(e.id) + "\n"), std::string::npos)
            << "no man page entry for " << e.id;
        // Counts one sentence for each ". " and one for a final period: "Check the cable. Try
        // again." gives 1 + 1 = 2.
        int sentences = 0;
        for (size_t i = 0; i + 1 < e.text.size(); ++i)
            if (e.text[i] == '.' && e.text[i + 1] == ' ') ++sentences;
        if (e.text.ends_with('.')) ++sentences;
        EXPECT_TRUE(sentences >= 1 && sentences <= 3) << e.id << ": " << sentences << " sentences";
    }
    // And every id any outcome can give is in the table.
    for (int k = 0; k <= static_cast<int>(OutcomeKind::OtherFirmware); ++k)
        for (bool flag : {false, true}) {
            // Kinds run from 0 up to OtherFirmware's value, each once with every flag off under
            // HTTP and once with all flags set under TFTP.
            RunOutcome o = Outcome(static_cast<OutcomeKind>(k), flag ? "TFTP" : "HTTP");
            o.transferMoved = o.otherInterfaces = o.echoRefused = flag;
            for (const std::string& id : AdviceIds(o)) EXPECT_TRUE(IsAdviceId(id)) << id;
        }
}

// The package's words replace the generic ones for its ROM IDs only; a
// record for the router's own ROM ID wins over one for every router.
TEST(Advice, PackageWordsForItsRomIds) {
    const RunOutcome stalled = Outcome(OutcomeKind::Stalled, "TFTP");  // tftp.no_ack
    // A lower-case ROM ID against module ZEPH0001 checks that the match ignores case.
    const PackageAdvice forZeph{"tftp.no_ack", "zeph0001", "Hold WPS and reset for 10 s."};
    const PackageAdvice forOther{"tftp.no_ack", "ZEPH0002", "Other model words."};
    // An empty ROM ID marks advice meant for every router.
    const PackageAdvice forAll{"tftp.no_ack", "", "Every router's words."};
    const PackageAdvice otherId{"login.password", "", "Password words."};
    const std::string tableText = AdviceFor(stalled)[0].text;
    struct Case {
        const char* what;
        std::string romId;
        std::vector<PackageAdvice> own;
        std::string text;
    };
    // A record applies only when its id matches the note's id; among those, the router's own ROM
    // ID wins over an every-router record whatever the list order, and an empty module matches
    // only every-router records.
    const std::vector<Case> cases = {
        {"its ROM ID (case ignored)", "ZEPH0001", {forZeph}, forZeph.text},
        {"another ROM ID", "ZEPH0001", {forOther}, tableText},
        {"another id", "ZEPH0001", {otherId}, tableText},
        {"every router", "ZEPH0001", {forAll}, forAll.text},
        {"own ROM ID beats every router", "ZEPH0001", {forAll, forOther, forZeph}, forZeph.text},
        {"unknown ROM ID: only every router's", "", {forZeph, forAll}, forAll.text},
        {"unknown ROM ID, ROM record only", "", {forZeph}, tableText},
    };
    for (const Case& c : cases) {
        RunOutcome o = stalled;
        o.routerInfo.module = c.romId;
        const std::vector<AdviceNote> notes = AdviceFor(o, c.own);
        ASSERT_EQ(notes.size(), 1u) << c.what;
        EXPECT_EQ(notes[0].id, "tftp.no_ack") << c.what;
        EXPECT_EQ(notes[0].text, c.text) << c.what;
    }
    // What the run settled on is what the result shows.
    RunOutcome settled = stalled;
    // advice holds the notes a run settled on; OutcomeAdvice returns them when present and the
    // generic table text when not.
    settled.advice = AdviceFor(stalled, {forZeph});
    EXPECT_EQ(OutcomeAdvice(settled)[0].text, forZeph.text);
    EXPECT_EQ(OutcomeAdvice(stalled)[0].text, tableText);
}

TEST(Advice, RecordDataRoundTripsAndRefusesWhatItCannotUse) {
    const PackageAdvice a{"image.refused", "ZEPH0001", "Use the B2 image.\nNot the B1 one."};
    // Formatting and then parsing must give the same id and ROM ID back.
    const std::string data = FormatPackageAdvice(a);
    std::string why;
    const std::optional<PackageAdvice> back = ParsePackageAdvice(data, &why);
    ASSERT_TRUE(back) << why;
    EXPECT_EQ(back->id, a.id);
    EXPECT_EQ(back->romId, a.romId);
    EXPECT_EQ(back->text, "Use the B2 image. Not the B1 one.");  // one line

    struct Bad {
        std::string data;
        std::string why;
    };
    // The first line must be the "fwupgrade advice 1" header, the headers must end at a blank
    // line, the id must be a known one, text made only of whitespace counts as empty, and 1001
    // bytes is one over the 1000-byte limit.
    const std::vector<Bad> bad = {
        {"some other file\nid: image.refused\n\ntext\n", "not an advice record"},
        {"fwupgrade advice 1\nid: image.refused\ntext\n", "no blank line before the text"},
        {"fwupgrade advice 1\nid: image.refusd\n\ntext\n", "unknown advice id \"image.refusd\""},
        {"fwupgrade advice 1\nid: image.refused\n\n \n", "empty advice text"},
        {"fwupgrade advice 1\nid: image.refused\n\n" + std::string(1001, 'x'),
         "advice text longer than 1000 bytes"},
    };
    for (const Bad& b : bad) {
        // why is cleared each time, so every reason is checked on its own.
        why.clear();
        EXPECT_FALSE(ParsePackageAdvice(b.data, &why)) << b.why;
        EXPECT_EQ(why, b.why);
    }
    // Keys a later writer adds are passed over.
    EXPECT_TRUE(
        ParsePackageAdvice("fwupgrade advice 1\nid: rom.short\nlang: en\n\nWords.\n", &why));
}

}  // namespace
}  // namespace fw
