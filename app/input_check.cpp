#include "app/input_check.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <limits>

#include "app/command_line.h"
#include "app/tftp_arguments.h"
#include "engine/preflight.h"
#include "engine/rom_numbers.h"
#include "platform/automation.h"

namespace fw {

namespace {

// Every option word the program knows, for the hint after a typo.
constexpr const char* kOptionWords[] = {
    "--json",         "--history",      "--router",
    "--interface",    "--check",        "--confirm",
    "--expect",       "--backup",       "--tftp-retries",
    "--tftp-timeout", "--tftp-blksize", "--tftp-windowsize",
    "--tftp-tsize",   "--help",         "--version",
    "--quiet",        "--trusted-key",  "--require-signature",
    "--sha256",       "--batch",        "--parallel",
    "--max-fail",
};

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

bool Is(const std::string& word, const char* name) {
    return strcasecmp(word.c_str(), name) == 0;
}

// Why a positional line of four words or more fits none of the forms, or "".
std::string PositionalProblem(const std::vector<std::string>& a) {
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

std::optional<InputRefusal> CheckInput(const std::vector<std::string>& rest, bool unattended) {
    // Our options, each judged with its value.
    TftpOptions tftp;
    ConfirmSettings confirm;
    BackupSettings backup;
    std::string error;
    size_t at = 0;
    std::string lastOption;
    while (at < rest.size()) {
        const size_t before = at;
        if (!TakeTftpOption(rest, &at, &tftp, &error) &&
            !TakeConfirmOption(rest, &at, &confirm, &error) &&
            !TakeBackupOption(rest, &at, &backup, &error))
            break;
        if (!error.empty()) return OptionRefused(error);
        lastOption = rest[before];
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
        const RomRange range = CheckRomRange(backup.start, backup.length);
        if (!range.problem.empty())
            return RunRefused(kExitRunFailed, OutcomeKind::RefusedInput,
                              "Backup refused: " + range.problem);
    }
    return std::nullopt;
}

}  // namespace fw
