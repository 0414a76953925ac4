/*
 * Chooses the advice notes for a run outcome, and writes and reads package advice records. The
 * outcome's kind gives one main id. AdviceIds may put an interface note before it and a ping note
 * after it. AdviceFor takes each id's text from the package's own records, where a record for the
 * router's ROM ID wins over a general one, and otherwise uses the built-in table. A record is
 * text: a magic first line, key lines, a blank line, then the advice text folded to one line.
 */
#include "engine/advice.h"

#include <algorithm>

#include "package/message_entry.h"

namespace fw {

namespace {

// The man page has an entry for each of these ids under ADVICE: a change
// here is a change there.
const std::vector<AdviceEntry> kTable = {
    {"recovery.no_reply",
     "No router answered the search. Check the cable and the link light, then power the router "
     "off and on into recovery mode (hold its reset button while powering on) and run again."},
    {"network.interface",
     "The search went out through one network interface while others are up. Run again with "
     "--interface NAME for the interface the router's cable is on."},
    {"network.no_ping",
     "This user may not send ICMP echo, so routers that answer only ping cannot be found or "
     "watched. Run as root, or allow it with sysctl net.ipv4.ping_group_range."},
    {"router.no_echo",
     "The router is listed but does not answer ping. Check the cable and that this computer's "
     "address is in the router's subnet, then power-cycle the router and run again."},
    {"tftp.no_ack",
     "The router never acknowledged the first TFTP block: it is not waiting in recovery mode. "
     "Power it off and on into recovery mode and run again at once; on a slow link add "
     "--tftp-retries 5."},
    {"transfer.stalled",
     "The router stopped answering while the image was being written. Do not power it off "
     "while its lights still blink; then power-cycle it into recovery mode and run again, with "
     "--tftp-retries 5 on a lossy link."},
    {"transfer.failed",
     "The transfer broke off. Check the cable, make sure no other program talks to the router, "
     "and run again; if the router no longer starts, power-cycle it into recovery mode."},
    {"login.password",
     "The router refused the password. Retype it (it is case-sensitive); after a reset to "
     "factory defaults it is the one printed on the router's label."},
    {"image.refused",
     "The router refused the image. Check that the image is the one for this router's ROM ID "
     "and hardware revision, and that the file is whole (compare its SHA-256)."},
    {"confirm.not_returned",
     "The router took the image but did not answer again in time. Wait a few minutes before "
     "powering it off; if it stays silent, power-cycle it into recovery mode and upgrade again."},
    {"confirm.other_firmware",
     "The router came back with other firmware than expected: the new image did not take. "
     "Check the image matches the ROM ID, then run the upgrade again."},
    {"run.cancelled",
     "The run was stopped before it ended. If an image was being written, the router may not "
     "start: power-cycle it into recovery mode and run the upgrade again."},
    {"local.file",
     "A file on this computer could not be used: the package, an image, the ROM file or the "
     "temporary folder. Check the path, its permissions and the free space, then run again."},
    {"rom.short",
     "The ROM read ended early; what arrived is kept in FILE.partial. Check the start and "
     "length against the router's flash size and run the read again."},
    {"package.integrity",
     "The package is not what its publisher signed, or it is unsigned where a signature is "
     "required: send nothing from it. Get the package again from its publisher, and trust the "
     "publisher's key with --trusted-key FILE or in /etc/fwupgrade/trusted-keys."},
    {"input.refused",
     "The command line was refused. Check the address, the operation word and the numbers "
     "against fwupgrade --help and run again."},
};

// A linear scan of the table. An unknown id gives an empty view, which IsAdviceId reads as no such
// id.
std::string_view TextOf(std::string_view id) {
    for (const AdviceEntry& e : kTable)
        if (e.id == id) return e.text;
    return {};
}

bool Tftp(const RunOutcome& o) {
    // An exact, case-sensitive comparison.
    return o.method == "TFTP";
}

// The main advice of a failed run's kind, or "" for a run that went well.
std::string_view MainId(const RunOutcome& o) {
    switch (o.kind) {
        case OutcomeKind::Success:
        case OutcomeKind::Checked:
        case OutcomeKind::Confirmed:
            return {};
        case OutcomeKind::RouterNotFound:
            return "recovery.no_reply";
        case OutcomeKind::NotAnswering:
            return "router.no_echo";
        case OutcomeKind::Stalled:
            // A TFTP stall before any data moved means the router never took the first block; any
            // other stall happened mid-transfer.
            return Tftp(o) && !o.transferMoved ? "tftp.no_ack" : "transfer.stalled";
        case OutcomeKind::TransferFailed:
            // Resends that all went unanswered end the transfer before the stop timer.
            return Tftp(o) && o.bytes == 0 ? "tftp.no_ack" : "transfer.failed";
        case OutcomeKind::PasswordRefused:
            return "login.password";
        case OutcomeKind::ImageRefused:
            return "image.refused";
        case OutcomeKind::NotReturned:
            return "confirm.not_returned";
        case OutcomeKind::OtherFirmware:
            return "confirm.other_firmware";
        case OutcomeKind::Cancelled:
            return "run.cancelled";
        case OutcomeKind::LocalError:
            return "local.file";
        case OutcomeKind::RomShort:
            return "rom.short";
        case OutcomeKind::RefusedInput:
            return "input.refused";
        case OutcomeKind::IntegrityFailed:
            return "package.integrity";
    }
    // Reached only for a kind outside the listed enumerators.
    return {};
}

std::string Trim(std::string_view s) {
    // Only space, tab, CR and LF count as blanks; an empty or all-blank input gives an empty
    // string.
    const size_t first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const size_t last = s.find_last_not_of(" \t\r\n");
    // For "  ab " first is 2 and last is 3, so 3 - 2 + 1 = 2 characters are kept.
    return std::string(s.substr(first, last - first + 1));
}

// One line, single spaces: the text goes on log lines and in the status line.
std::string OneLine(std::string_view s) {
    std::string out;
    bool blank = false;
    for (char c : s) {
        const bool space = c == ' ' || c == '\t' || c == '\r' || c == '\n';
        if (space) {
            // blank is set only once something has been written, so leading blanks vanish.
            // Trailing blanks set it, but no character follows, so they vanish too: " a \n b "
            // becomes "a b".
            blank = !out.empty();
            continue;
        }
        if (blank) out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

// FormatPackageAdvice writes this as the first line, and ParsePackageAdvice refuses a record whose
// trimmed first line differs.
constexpr std::string_view kMagicLine = "fwupgrade advice 1";
// The limit applies to the text after it is folded to one line.
constexpr size_t kMaxText = 1000;

}  // namespace

const std::vector<AdviceEntry>& AdviceTable() {
    return kTable;
}

bool IsAdviceId(std::string_view id) {
    // Every table entry has a non-empty text, so this is true exactly for the table's ids.
    return !TextOf(id).empty();
}

std::vector<std::string> AdviceIds(const RunOutcome& o) {
    const std::string_view main = MainId(o);
    if (main.empty()) return {};
    std::vector<std::string> ids;
    // Found only through another interface: that is the first thing to try.
    if (o.kind == OutcomeKind::RouterNotFound && o.otherInterfaces)
        ids.emplace_back("network.interface");
    ids.emplace_back(main);
    // The ping note goes only with the outcomes that rely on echo replies (not found, not
    // returned), and only when the echo was refused.
    const bool watched =
        o.kind == OutcomeKind::RouterNotFound || o.kind == OutcomeKind::NotReturned;
    if (watched && o.echoRefused) ids.emplace_back("network.no_ping");
    // A not-found run with other interfaces and a refused echo gives network.interface,
    // recovery.no_reply, network.no_ping, in that order.
    return ids;
}

std::vector<AdviceNote> AdviceFor(const RunOutcome& o, const std::vector<PackageAdvice>& own) {
    // The router's module text serves as its ROM ID. When it is empty, only records without a ROM
    // ID can be chosen.
    const std::string& romId = o.routerInfo.module;
    std::vector<AdviceNote> out;
    for (const std::string& id : AdviceIds(o)) {
        const PackageAdvice* chosen = nullptr;
        // A matching ROM-ID record wins at once and ends the scan; otherwise the first general
        // record for the id is kept. Records whose ROM ID does not match are skipped.
        for (const PackageAdvice& a : own) {
            if (a.id != id) continue;
            if (!a.romId.empty()) {
                // As an image's name is matched: it begins with the router's ROM ID.
                if (romId.empty() || !RomIdMatches(romId, a.romId)) continue;
                chosen = &a;
                break;
            }
            if (!chosen) chosen = &a;
        }
        // Every id from AdviceIds is in the table, so the built-in text used without a package
        // record is never empty.
        out.push_back({id, chosen ? chosen->text : std::string(TextOf(id))});
    }
    return out;
}

std::vector<AdviceNote> OutcomeAdvice(const RunOutcome& o) {
    // Advice already stored on the outcome is used as it is; only without it is the advice worked
    // out, by AdviceFor called with the outcome alone.
    return o.advice ? *o.advice : AdviceFor(o);
}

std::string FormatPackageAdvice(const PackageAdvice& advice) {
    // The layout ParsePackageAdvice reads: the magic line, an id line, a rom-id line only when one
    // is set, a blank line, then the text on one line.
    std::string out(kMagicLine);
    out += "\nid: " + advice.id + "\n";
    if (!advice.romId.empty()) out += "rom-id: " + advice.romId + "\n";
    out += "\n" + OneLine(advice.text) + "\n";
    return out;
}

std::optional<PackageAdvice> ParsePackageAdvice(std::string_view data, std::string* why) {
    // Sets *why when the caller gave one and returns nothing, so each refusal is a single return.
    auto refuse = [why](std::string text) {
        if (why) *why = std::move(text);
        return std::nullopt;
    };
    PackageAdvice a;
    size_t at = 0;
    bool first = true;
    for (;;) {
        const size_t end = data.find('\n', at);
        // A record with no blank line, or with no newline at all, is refused.
        if (end == std::string_view::npos) return refuse("no blank line before the text");
        // Each line is trimmed, so CRLF line ends and indentation are accepted in the header.
        const std::string line = Trim(data.substr(at, end - at));
        at = end + 1;
        if (first) {
            if (line != kMagicLine) return refuse("not an advice record");
            first = false;
            continue;
        }
        // The first blank line ends the header; everything after it is the text.
        if (line.empty()) break;
        const size_t colon = line.find(':');
        // A line without a colon is a key with an empty value. A later line with the same key
        // overwrites an earlier one.
        const std::string key = colon == std::string::npos ? line : line.substr(0, colon);
        const std::string value = colon == std::string::npos ? "" : Trim(line.substr(colon + 1));
        if (key == "id") {
            a.id = value;
        } else if (key == "rom-id") {
            a.romId = value;
        }  // other keys are for later readers
    }
    // A missing id line leaves the id empty, which is refused like any id outside the table.
    if (!IsAdviceId(a.id)) return refuse("unknown advice id \"" + a.id + "\"");
    // The text is folded before its length check, so runs of blanks count as one byte toward the
    // limit.
    a.text = OneLine(data.substr(at));
    if (a.text.empty()) return refuse("empty advice text");
    if (a.text.size() > kMaxText)
        return refuse("advice text longer than " + std::to_string(kMaxText) + " bytes");
    return a;
}

}  // namespace fw
