/*
 * Vets the command line before any run starts. Option words are taken with their values, leftover
 * dash-words get a nearest-option hint, and --package-images is checked against the positional
 * form. For unattended runs with four or more words, it also checks the put/set/get shape, the
 * image's size and the backup range. The inventory request gets its own check that refuses
 * upgrade-only options. A refusal carries an exit status, an outcome kind, a message line, and
 * true when it came from the options.
 */
#include "app/input_check.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <limits>

#include "app/asked_address.h"
#include "app/command_line.h"
#include "app/tftp_arguments.h"
#include "engine/preflight.h"
#include "engine/rom_numbers.h"
#include "platform/automation.h"

namespace fw {

namespace {

// Every option word the program knows, for the hint after a typo.
constexpr const char* kOptionWords[] = {
    "--json",         "--history",        "--router",
    "--interface",    "--check",          "--confirm",
    "--expect",       "--backup",         "--tftp-retries",
    "--tftp-timeout", "--tftp-blksize",   "--tftp-windowsize",
    "--tftp-tsize",   "--help",           "--version",
    "--quiet",        "--trusted-key",    "--require-signature",
    "--sha256",       "--package-images", "--inventory",
    "--csv",          "--prometheus",     "--wait-recovery",
    "--station",      "--batch",          "--parallel",
    "--max-fail",
};

// Edit distance computed with a single rolling row. The diagonal holds the previous row's value at
// j-1. Example: "--jsn" against "--json" gives 1 (one insertion).
size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

bool AllDigits(const std::string& word) {
    return !word.empty() &&
           std::all_of(word.begin(), word.end(), [](unsigned char c) { return std::isdigit(c); });
}

// A ROM number written whole: decimal with an optional sign, or 0x and hex
// digits. The positional get keeps its lenient reading; an option of ours
// has no reason to guess.
bool WholeRomNumber(const std::string& word) {
    // "0x" alone is only two characters, so it falls to the decimal test, which refuses it.
    // "0x1F", "-12" and "+7" pass, while "+" and "1e3" do not.
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X'))
        return std::all_of(word.begin() + 2, word.end(),
                           [](unsigned char c) { return std::isxdigit(c); });
    const size_t digits = !word.empty() && (word[0] == '+' || word[0] == '-') ? 1 : 0;
    return AllDigits(word.substr(digits));
}

InputRefusal OptionRefused(std::string line) {
    return {kExitStartupFailed, OutcomeKind::RefusedInput, std::move(line), true};
}

InputRefusal RunRefused(int status, OutcomeKind kind, std::string line) {
    return {status, kind, std::move(line), false};
}

// Case-insensitive, so PUT and Put match put.
bool Is(const std::string& word, const char* name) {
    return strcasecmp(word.c_str(), name) == 0;
}

// Why a positional line of four words or more fits none of the forms, or "".
std::string PositionalProblem(const std::vector<std::string>& a) {
    // The caller passes four or more words. put/set takes four or five words, six only when the
    // last is log. get takes exactly seven, so a six-word get reports "5 words follow it".
    const std::string& op = a[0];
    const size_t n = a.size();
    if (Is(op, "put") || Is(op, "set")) {
        if (n >= 7)
            return "'" + a[6] + "' is one word too many: " + op +
                   " IP PASSWORD ROMID [IMAGE] [log] takes six at most";
        if (n == 6 && !Is(a[5], "log"))
            return "'" + a[5] + "' must be the word log after " + op + "'s image";
        return "";
    }
    if (Is(op, "get")) {
        if (n == 7) return "";
        if (n > 7)
            return "'" + a[7] +
                   "' is one word too many: get takes IP PASSWORD ROMID START LENGTH FILE";
        return "get needs IP PASSWORD ROMID START LENGTH FILE, " + std::to_string(n - 1) +
               " words follow it";
    }
    return "'" + op + "' is not put, set or get";
}

}  // namespace

// The text from = onward is ignored. Only distances 0 to 2 can win, and on a tie the earlier word
// in the list stays. Example: "--jsn=1" compares as "--jsn" and returns "--json".
std::string NearestOption(const std::string& word) {
    std::string best;
    size_t bestDistance = 3;  // a typo or two, not a different word
    const std::string name = word.substr(0, word.find('='));
    for (const char* option : kOptionWords) {
        const size_t d = EditDistance(name, option);
        if (d < bestDistance) {
            bestDistance = d;
            best = option;
        }
    }
    return best;
}

std::optional<InputRefusal> CheckInventoryInput(const LeadingOptions& options,
                                                InventoryRequest* request) {
    // The bools add as integers, so any two of the three forms give 2 and are refused.
    if (options.json + options.csv + !options.prometheus.empty() > 1)
        return OptionRefused(
            "--json, --csv and --prometheus are three forms of the inventory: "
            "give one");
    // What only an upgrade uses would be silently dropped here.
    const std::pair<bool, const char*> runOnly[] = {
        {options.check, "--check"},
        {!options.sha256.empty(), "--sha256"},
        {!options.trustedKeys.empty(), "--trusted-key"},
        {options.requireSignature, "--require-signature"},
    };
    for (const auto& [given, word] : runOnly)
        if (given)
            return OptionRefused(std::string(word) +
                                 " has no use with --inventory, which sends no image");
    const std::vector<std::string>& rest = options.rest;
    size_t at = 0;
    // Only --expect is kept. Any other option of ours is refused, and the first word that is no
    // option ends the option part.
    while (at < rest.size()) {
        const std::string word = rest[at];
        ConfirmSettings confirm;
        std::string error;
        if (word == "--expect") {
            TakeConfirmOption(rest, &at, &confirm, &error);
            if (!error.empty()) return OptionRefused(error);
            request->expect = confirm.expect;
            continue;
        }
        TftpOptions tftp;
        BackupSettings backup;
        // A scratch index is enough, since any match here ends in a refusal.
        size_t next = at;
        if (TakeTftpOption(rest, &next, &tftp, &error) ||
            TakeConfirmOption(rest, &next, &confirm, &error) ||
            TakeBackupOption(rest, &next, &backup, &error))
            return OptionRefused(word.substr(0, word.find('=')) +
                                 " has no use with --inventory, which sends no image");
        break;
    }
    const std::vector<std::string> words(rest.begin() + static_cast<std::ptrdiff_t>(at),
                                         rest.end());
    if (words.empty()) return std::nullopt;
    const std::string& first = words[0];
    if (first.size() > 1 && first[0] == '-') {
        for (const char* alone : {"--help", "-h", "--version", "-V"})
            if (first == alone) return OptionRefused(first + " stands alone");
        const std::string near = NearestOption(first);
        return OptionRefused("unknown option " + first +
                             (near.empty() ? "" : "; did you mean " + near + "?"));
    }
    // Everything left must be one dotted IPv4 address. Two words, or a name, are refused.
    if (words.size() > 1 || !IsDottedIPv4(first))
        return OptionRefused("'" + first +
                             "' is not a router address: --inventory runs no operation and "
                             "takes at most the address of one router to look at");
    request->address = first;
    return std::nullopt;
}

std::optional<InputRefusal> CheckInput(const std::vector<std::string>& rest, bool unattended) {
    // Our options, each judged with its value.
    TftpOptions tftp;
    ConfirmSettings confirm;
    BackupSettings backup;
    bool packageImages = false;
    std::string error;
    size_t at = 0;
    std::string lastOption;
    // Takes options one at a time until none matches. A taker that matched but set an error ends
    // the check with that error. lastOption is the word that began the last option taken.
    while (at < rest.size()) {
        const size_t before = at;
        if (!TakeTftpOption(rest, &at, &tftp, &error) &&
            !TakeConfirmOption(rest, &at, &confirm, &error) &&
            !TakeBackupOption(rest, &at, &backup, &error) &&
            !TakePackageImagesOption(rest, &at, &packageImages))
            break;
        if (!error.empty()) return OptionRefused(error);
        lastOption = rest[before];
        // Example: "--backup f.bin 0x10 abc" is refused with "LENGTH abc is not a number".
        if (lastOption == "--backup")
            for (const auto& [what, value] :
                 {std::pair{"START", backup.start}, std::pair{"LENGTH", backup.length}})
                if (!WholeRomNumber(value))
                    return OptionRefused("--backup " + backup.file + " " + backup.start + " " +
                                         backup.length + ": " + what + " " + value +
                                         " is not a number (decimal, or 0x and hexadecimal)");
    }
    const std::vector<std::string> words(rest.begin() + static_cast<std::ptrdiff_t>(at),
                                         rest.end());
    if (!words.empty()) {
        const std::string& first = words[0];
        // With "--confirm 30", the digits were left over as the first positional word, so the hint
        // shows the joined form.
        if (lastOption == "--confirm" && AllDigits(first))
            return OptionRefused("--confirm " + first +
                                 ": a wait is joined to the option, --confirm=" + first);
        if (first.size() > 1 && first[0] == '-') {
            for (const char* alone : {"--help", "-h", "--version", "-V"})
                if (first == alone) return OptionRefused(first + " stands alone");
            const std::string near = NearestOption(first);
            return OptionRefused("unknown option " + first +
                                 (near.empty() ? "" : "; did you mean " + near + "?"));
        }
    }
    if (packageImages) {
        // The option only lifts the rule that a command line leaves the
        // package's images unused; with an image, or a ROM read, it has
        // nothing to say, and a script that passes it there is mistaken.
        if (words.size() < 4 || !(Is(words[0], "put") || Is(words[0], "set")))
            return OptionRefused("--package-images goes with put or set");
        if (words.size() >= 5 && !Is(words[4], "log"))
            return OptionRefused("--package-images: the command line names the image " + words[4] +
                                 ", which replaces the package's images");
    }
    // Attended runs, and lines of fewer than four words, get no positional check.
    if (!unattended || words.size() < 4) return std::nullopt;

    if (const std::string why = PositionalProblem(words); !why.empty())
        return RunRefused(Is(words[0], "set") ? kExitOk : kExitRunFailed, OutcomeKind::RefusedInput,
                          "Command line refused: " + why);
    const CommandLine c = ParseCommandLine(rest);
    if (c.PutRequested && !c.imagePath.empty()) {
        // No method can send more than FTP's 32-bit count; each method's own
        // limit is checked once the router (and so the method) is known.
        const std::string problem =
            ImageProblem(c.imagePath, LookAt(c.imagePath), ImageSizeLimit(3));
        if (!problem.empty()) return RunRefused(kExitRunFailed, OutcomeKind::LocalError, problem);
    }
    if (backup.asked()) {
        // The backup's START and LENGTH are checked as a ROM range only when a backup was asked
        // for.
        const RomRange range = CheckRomRange(backup.start, backup.length);
        if (!range.problem.empty())
            return RunRefused(kExitRunFailed, OutcomeKind::RefusedInput,
                              "Backup refused: " + range.problem);
    }
    return std::nullopt;
}

}  // namespace fw
