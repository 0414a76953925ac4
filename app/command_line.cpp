/*
 * Parses the program's arguments in two layers. TakeLeadingOptions applies the options that steer
 * the whole program through a table and leaves in `rest` the run options (TFTP, confirm, backup,
 * package images) together with the positional line. ParseCommandLine takes those run options with
 * TakeOptions, then reads the put/set/get line after them. PositionalStart reuses TakeOptions on a
 * scratch line to find the operation word, and StationRunArgs rebuilds one router's command line
 * from the station's.
 */
#include "app/command_line.h"

#include <strings.h>

#include <algorithm>
#include <charconv>

#include "app/recovery_wait_plan.h"
#include "app/tftp_arguments.h"

namespace fw {

namespace {

// Operation words and "log" match in any letter case: PUT, Put and put are the same.
bool SameIgnoringCase(const std::string& a, const char* b) {
    return strcasecmp(a.c_str(), b) == 0;
}

// Refuses the line: every positional setting goes back to its default, but the log, RunAsked and
// the option settings survive; then the refusal is logged and the reason is `why` or, when that is
// empty, that log line.
void Reset(CommandLine& c, const std::string& why = {}) {
    // Taken first: `why` may be one of the log lines, which move below.
    std::string reason = why;
    std::vector<std::string> log = std::move(c.log);
    const bool asked = c.RunAsked;
    const TftpOptions tftp = c.tftp;
    const ConfirmSettings confirm = c.confirm;
    const BackupSettings backup = c.backup;
    const bool packageImages = c.packageImages;
    // Assigning a fresh CommandLine clears CommandLineMode, the boxes, the image and the get
    // fields, and puts ROMID back to its default in one step.
    c = CommandLine{};
    c.log = std::move(log);
    c.RunAsked = asked;
    c.tftp = tftp;
    c.confirm = confirm;
    c.backup = backup;
    c.packageImages = packageImages;
    c.log.push_back("Clear all setting by parameter input error.");
    c.Refused = true;
    c.RefusedReason = reason.empty() ? c.log.back() : reason;
}

// The file box holds the path followed by ";".
void UseImage(CommandLine& c, const std::string& path) {
    c.imagePath = path;
    c.fileBox = path + ";";
}

}  // namespace

namespace {

// Takes our options from the front of `words` into `c`; the index of the
// first word after them.
size_t TakeOptions(const std::vector<std::string>& words, CommandLine& c) {
    // Each Take call either consumes the option at `first` and returns true or leaves it; the loop
    // stops at the first word none takes. A missing value after --expect or --backup moves the
    // position to the end, which ends the loop.
    size_t first = 0;
    while (first < words.size() && (TakeTftpOption(words, &first, &c.tftp, &c.optionError) ||
                                    TakeConfirmOption(words, &first, &c.confirm, &c.optionError) ||
                                    TakeBackupOption(words, &first, &c.backup, &c.optionError) ||
                                    TakePackageImagesOption(words, &first, &c.packageImages))) {
    }
    return first;
}

}  // namespace

size_t PositionalStart(const std::vector<std::string>& words) {
    // The options land in a throwaway CommandLine only to learn where they end.
    CommandLine scratch;
    return TakeOptions(words, scratch);
}

CommandLine ParseCommandLine(const std::vector<std::string>& words) {
    CommandLine c;
    const size_t first = TakeOptions(words, c);
    // After an option error the line stays unused: CommandLineMode is still false.
    if (!c.optionError.empty()) return c;
    const std::vector<std::string> args(words.begin() + static_cast<std::ptrdiff_t>(first),
                                        words.end());
    // Fewer than four positional words (operation, IP, password, ROM ID) leave the line unused
    // without refusing it.
    if (args.size() < 4) return c;
    c.CommandLineMode = true;

    // The word null leaves the IP and password boxes empty; for the ROM ID it empties the field
    // rather than keeping the default.
    if (args[1] == "null") {
        c.log.push_back("Set DST IP = null in parameter input");
    } else {
        c.ipBox = args[1];
        c.log.push_back("Set DstIP = " + args[1] + " in parameter input");
    }
    if (args[2] == "null") {
        c.log.push_back("Set password = null in parameter input");
    } else {
        c.passwordBox = args[2];
        c.log.push_back("Set password = " + args[2] + " in parameter input");
    }
    if (args[3] == "null") {
        c.ROMID.clear();
        c.log.push_back("Set ROMID = null in parameter input");
    } else {
        c.ROMID = args[3];
        c.log.push_back("Set ROMID = " + args[3] + " in parameter input");
    }

    const std::string& op = args[0];
    const size_t n = args.size();
    // Recorded before the rest is judged, and kept by Reset, so a refused put or get still shows
    // that one was asked.
    c.RunAsked = SameIgnoringCase(op, "put") || SameIgnoringCase(op, "get");
    if (SameIgnoringCase(op, "put") || SameIgnoringCase(op, "set")) {
        c.PutRequested = SameIgnoringCase(op, "put");
        // With five words the fifth is "log" or the image: "put null pw id log" asks for the log,
        // "put null pw id fw.bin" uses fw.bin.
        if (n == 5) {
            if (SameIgnoringCase(args[4], "log"))
                c.LogRequested = true;
            else
                UseImage(c, args[4]);
        } else if (n == 6) {
            // With six words a fifth word "log" is not taken as an image, and the sixth must be
            // "log"; any other sixth word refuses the whole line, image included.
            if (!SameIgnoringCase(args[4], "log")) UseImage(c, args[4]);
            if (SameIgnoringCase(args[5], "log"))
                c.LogRequested = true;
            else
                Reset(c);
        } else if (n >= 7) {
            // Seven or more words fit no put or set form.
            Reset(c);
        }
        return c;
    }
    // get needs exactly seven words; any other count, or any other operation word, falls through
    // to the refusal below.
    if (SameIgnoringCase(op, "get") && n == 7) {
        // Taken as they are: the ROM download reads the numbers and refuses
        // a range that cannot be asked for, and the output path is any the
        // system takes (both checked before the read).
        c.RomStart = args[4];
        c.RomLength = args[5];
        c.FileName = args[6];
        c.fileBox = args[6] + ";";
        c.RomMode = true;
        return c;
    }
    Reset(c);
    return c;
}

namespace {

// A whole number from 1 to `max`, or 0.
int CountValue(const std::string& v, int max) {
    int n = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    // The whole word must be a number in range: with max 64, "8" gives 8 while "8x", "0" and "65"
    // give 0, which callers treat as refused.
    return ec == std::errc() && end == v.data() + v.size() && n >= 1 && n <= max ? n : 0;
}

// The most runs a batch starts at once: each is a process with its sockets.
constexpr int kMaxParallel = 64;

// One row per option of ours: its word, whether a value follows it, and
// what it sets. An optional value comes only after "=".
enum class Value { None, Required, Optional };
// apply gets the value, empty when none was given, and reports a bad one through o.problem.
struct LeadingOption {
    const char* word;
    Value value;
    void (*apply)(LeadingOptions& o, const std::string& value);
};

// --wait-recovery[=SECONDS]
void ApplyWaitRecovery(LeadingOptions& o, const std::string& v) {
    // Without "=" the default wait applies; a given value must be whole seconds within the plan's
    // maximum.
    constexpr int kMax = RecoveryWaitPlan::kMaxSeconds;
    int seconds = RecoveryWaitPlan::kDefaultSeconds;
    if (!v.empty()) {
        const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), seconds);
        if (ec != std::errc() || end != v.data() + v.size() || seconds < 1 || seconds > kMax) {
            o.problem = "--wait-recovery=" + v + ": not a number of seconds from 1 to " +
                        std::to_string(kMax);
            return;
        }
    }
    o.waitRecovery = seconds;
}

// Scanned in order by FindLeadingOption; a word not listed is either a run option kept for
// ParseCommandLine or the end of our options.
constexpr LeadingOption kLeadingOptions[] = {
    {"--json", Value::None, [](LeadingOptions& o, const std::string&) { o.json = true; }},
    {"--history", Value::None, [](LeadingOptions& o, const std::string&) { o.history = true; }},
    {"--router", Value::Required, [](LeadingOptions& o, const std::string& v) { o.router = v; }},
    {"--inventory", Value::None, [](LeadingOptions& o, const std::string&) { o.inventory = true; }},
    {"--csv", Value::None, [](LeadingOptions& o, const std::string&) { o.csv = true; }},
    {"--prometheus", Value::Required,
     [](LeadingOptions& o, const std::string& v) {
         o.prometheus = v;
         // A required value may still be empty, as in "--prometheus=" or an empty next word, so
         // emptiness is refused here.
         if (v.empty()) o.problem = "--prometheus needs a file name";
     }},
    {"--interface", Value::Required,
     [](LeadingOptions& o, const std::string& v) {
         o.interface = v;
         if (v.empty()) o.problem = "--interface needs the name of a network interface";
     }},
    {"--check", Value::None, [](LeadingOptions& o, const std::string&) { o.check = true; }},
    {"--quiet", Value::None, [](LeadingOptions& o, const std::string&) { o.quiet = true; }},
    {"--trusted-key", Value::Required,
     [](LeadingOptions& o, const std::string& v) {
         // The option may repeat; each one adds a key file.
         o.trustedKeys.push_back(v);
         if (v.empty()) o.problem = "--trusted-key needs a public key file";
     }},
    {"--sha256", Value::Required, [](LeadingOptions& o, const std::string& v) { o.sha256 = v; }},
    {"--require-signature", Value::None,
     [](LeadingOptions& o, const std::string&) { o.requireSignature = true; }},
    {"--wait-recovery", Value::Optional, ApplyWaitRecovery},
    {"--station", Value::None, [](LeadingOptions& o, const std::string&) { o.station = true; }},
    {"--batch", Value::Required,
     [](LeadingOptions& o, const std::string& v) {
         o.batchFile = v;
         if (v.empty()) o.problem = "--batch needs a file of routers";
     }},
    {"--parallel", Value::Required,
     [](LeadingOptions& o, const std::string& v) {
         // 0 from CountValue means the value was not a number in range.
         o.parallel = CountValue(v, kMaxParallel);
         if (!o.parallel)
             o.problem =
                 "--parallel " + v + ": not a number from 1 to " + std::to_string(kMaxParallel);
     }},
    {"--max-fail", Value::Required,
     [](LeadingOptions& o, const std::string& v) {
         // An explicit 0 is refused; the default 0, no limit, stands only when the option is
         // absent.
         o.maxFail = CountValue(v, 1000000);
         if (!o.maxFail) o.problem = "--max-fail " + v + ": not a number of failures from 1";
     }},
};

// The option `word` names, alone or as "--option=value" (then `*inlineValue`).
const LeadingOption* FindLeadingOption(const std::string& word, std::string* inlineValue,
                                       bool* hasInline) {
    // An option without a value matches only its exact word; one that takes a value also matches
    // "word=...", returning the text after "=", so "--router=gw" gives --router with the value
    // "gw".
    for (const LeadingOption& option : kLeadingOptions) {
        const std::string name = option.word;
        *hasInline = option.value != Value::None && word.rfind(name + "=", 0) == 0;
        if (word != name && !*hasInline) continue;
        if (*hasInline) *inlineValue = word.substr(name.size() + 1);
        return &option;
    }
    return nullptr;
}

}  // namespace

// Applies our options, copies run options into rest where they stand, and stops at the first word
// that is neither; that word and all after it go to rest unchanged, and then the combinations are
// checked.
LeadingOptions TakeLeadingOptions(const std::vector<std::string>& args) {
    LeadingOptions o;
    size_t i = 0;
    while (i < args.size()) {
        std::string value;
        bool hasInline = false;
        const LeadingOption* option = FindLeadingOption(args[i], &value, &hasInline);
        if (!option) {
            // The TFTP and confirmation options may stand among ours; they
            // stay, in order, for the run's own parser (which also judges
            // their values).
            size_t next = i;
            // Run options are only recognised here, into settings that are thrown away; one taken
            // with an error may move next to the end, copying every remaining word into rest.
            TftpOptions ignoredTftp;
            ConfirmSettings ignoredConfirm;
            BackupSettings ignoredBackup;
            bool ignoredPackageImages = false;
            std::string error;
            if (!TakeTftpOption(args, &next, &ignoredTftp, &error) &&
                !TakeConfirmOption(args, &next, &ignoredConfirm, &error) &&
                !TakeBackupOption(args, &next, &ignoredBackup, &error) &&
                !TakePackageImagesOption(args, &next, &ignoredPackageImages))
                break;
            o.rest.insert(o.rest.end(), args.begin() + static_cast<std::ptrdiff_t>(i),
                          args.begin() + static_cast<std::ptrdiff_t>(next));
            i = next;
            continue;
        }
        // A value option written without "=" takes the following word whatever it is: "--router
        // --json" sets router to "--json".
        if (option->value == Value::Required && !hasInline) {
            if (i + 1 >= args.size()) {
                o.problem = std::string(option->word) + " needs a value";
                return o;
            }
            value = args[++i];
        }
        option->apply(o, value);
        // The first problem stops the walk with rest only partly filled.
        if (!o.problem.empty()) return o;
        ++i;
    }
    o.rest.insert(o.rest.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    // The inventory's forms mean nothing to a run or to the history.
    if ((o.csv || !o.prometheus.empty()) && !o.inventory)
        o.problem = std::string(o.csv ? "--csv" : "--prometheus") + " goes with --inventory";
    else if (o.inventory && o.history)
        o.problem = "--inventory and --history are two different lists: give one";
    // Both wait for routers to flash: only an upgrade can.
    const size_t op = PositionalStart(o.rest);
    const bool put = op < o.rest.size() && SameIgnoringCase(o.rest[op], "put");
    if (o.problem.empty() && !put && (o.waitRecovery > 0 || o.station))
        o.problem = std::string(o.station ? "--station" : "--wait-recovery") +
                    " needs a put: put IP|null PASSWORD ROMID [IMAGE]";
    if (o.problem.empty() && o.station &&
        (o.waitRecovery > 0 || o.check || o.history || o.inventory))
        o.problem = "--station runs on its own: not with --wait-recovery, --check or --history";
    // 1 and 0 are the defaults, so only a changed value counts: "--parallel 1" without --batch
    // passes.
    if (o.problem.empty() && o.batchFile.empty() && (o.parallel != 1 || o.maxFail != 0))
        o.problem = "--parallel and --max-fail go with --batch FILE";
    return o;
}

std::vector<std::string> StationRunArgs(const std::vector<std::string>& args,
                                        const std::string& address) {
    const LeadingOptions o = TakeLeadingOptions(args);
    // The positional line is the same words at the end of both.
    const size_t tail = o.rest.size() - std::min(PositionalStart(o.rest), o.rest.size());
    const size_t op = args.size() - tail;
    std::vector<std::string> out{"--json"};
    // Words before the operation are copied except --station, --json and --quiet; a value option's
    // next word goes along with it, even when that word is one of those three.
    for (size_t i = 0; i < op; ++i) {
        std::string value;
        bool hasInline = false;
        const LeadingOption* option = FindLeadingOption(args[i], &value, &hasInline);
        if (option && option->value == Value::Required && !hasInline && i + 1 < op) {
            out.push_back(args[i]);
            out.push_back(args[++i]);
            continue;
        }
        if (args[i] == "--station" || args[i] == "--json" || args[i] == "--quiet") continue;
        out.push_back(args[i]);
    }
    // The word right after the operation, the IP, becomes `address`; all other words are copied as
    // they are.
    for (size_t i = op; i < args.size(); ++i) out.push_back(i == op + 1 ? address : args[i]);
    return out;
}

// --expect sets the default wait only when confirm->asked() is false; --confirm always sets the
// default first, and an "=" value then replaces it.
bool TakeConfirmOption(const std::vector<std::string>& args, size_t* at, ConfirmSettings* confirm,
                       std::string* error) {
    const std::string& word = args[*at];
    if (word == "--expect") {
        if (*at + 1 >= args.size() || args[*at + 1].empty()) {
            *error = "--expect needs a text";
            *at = args.size();
            return true;
        }
        confirm->expect = args[*at + 1];
        if (!confirm->asked()) confirm->seconds = ConfirmSettings::kDefaultSeconds;
        *at += 2;
        return true;
    }
    if (word != "--confirm" && word.rfind("--confirm=", 0) != 0) return false;
    ++*at;
    confirm->seconds = ConfirmSettings::kDefaultSeconds;
    if (word == "--confirm") return true;
    // 10 is the length of "--confirm=".
    const std::string value = word.substr(10);
    int seconds = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    // A bad value records the error but keeps the default wait set above, and the option still
    // counts as taken.
    if (value.empty() || ec != std::errc() || end != value.data() + value.size() || seconds < 1 ||
        seconds > ConfirmSettings::kMaxSeconds)
        *error = "--confirm=" + value + ": not a number of seconds from 1 to " +
                 std::to_string(ConfirmSettings::kMaxSeconds);
    else
        confirm->seconds = seconds;
    return true;
}

bool TakePackageImagesOption(const std::vector<std::string>& args, size_t* at,
                             bool* packageImages) {
    if (args[*at] != "--package-images") return false;
    *packageImages = true;
    ++*at;
    return true;
}

bool TakeBackupOption(const std::vector<std::string>& args, size_t* at, BackupSettings* backup,
                      std::string* error) {
    if (args[*at] != "--backup") return false;
    // Three more words must follow, the file name non-empty; START and LENGTH are stored as text
    // without checking.
    if (*at + 3 >= args.size() || args[*at + 1].empty()) {
        *error = "--backup needs FILE START LENGTH";
        *at = args.size();
        return true;
    }
    backup->file = args[*at + 1];
    backup->start = args[*at + 2];
    backup->length = args[*at + 3];
    *at += 4;
    return true;
}

}  // namespace fw
