// Turns fwpack's command line into a Plan. Every check that needs no file is
// made here, so a bad command line is refused before anything is read.
#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <set>

#include "engine/advice.h"
#include "package/package_format.h"
#include "tools/fwpack/found_package.h"
#include "tools/fwpack/help_text.h"
#include "tools/fwpack/number_text.h"
#include "tools/fwpack/plan.h"

namespace fw::fwpack {

namespace {

// Applies an option's value; returns "" or why the value is refused.
using Apply = std::function<std::string(const std::string& value)>;

// kValue options take the next argument or an "=value"; kSwitch options take no value and refuse
// "=value".
enum Kind { kValue, kSwitch };
// These say whether an option must appear and whether it may appear more than once; ScanOptions
// enforces both.
enum Count { kOptional, kRequired, kRequiredRepeatable, kOptionalRepeatable };

// One option of a command: its spellings, whether it takes a value, how often it may appear, and
// the Apply that stores the value into a plan field by reference.
struct Option {
    std::vector<std::string_view> names;  // the first is the one named in messages
    Kind kind = kValue;
    Count count = kOptional;
    Apply apply;

    bool required() const { return count == kRequired || count == kRequiredRepeatable; }
    bool repeatable() const { return count == kRequiredRepeatable || count == kOptionalRepeatable; }
};

// Both spellings count. ParseArguments tests every argument with this, so help wins wherever it
// stands.
bool IsHelp(const std::string& a) {
    return a == "--help" || a == "-h";
}

// Walks args[from..] against `options`; "--name=value" and "--name value"
// both work. Returns "" or the usage error. Positional arguments are
// collected in `positionals` (refused when it is null).
std::string ScanOptions(const std::vector<std::string>& args, size_t from,
                        const std::vector<Option>& options, std::vector<std::string>* positionals) {
    // Options are tracked by address, so aliases such as -o and --output count as one: "-o a
    // --output b" is refused as given twice.
    std::set<const Option*> seen;
    for (size_t i = from; i < args.size(); ++i) {
        std::string arg = args[i];
        // A lone "-" or anything that does not start with '-' is positional.
        if (arg.size() < 2 || arg[0] != '-') {
            // Commands that take no positionals pass null, so a stray word is refused.
            if (!positionals) return "unexpected argument \"" + arg + "\"";
            positionals->push_back(arg);
            continue;
        }
        std::optional<std::string> inlineValue;
        // Only long options split at '='; "-o=x" is looked up whole and refused as unknown.
        if (auto eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
            inlineValue = arg.substr(eq + 1);
            arg.resize(eq);
        }
        auto opt = std::find_if(options.begin(), options.end(), [&](const Option& o) {
            return std::find(o.names.begin(), o.names.end(), arg) != o.names.end();
        });
        if (opt == options.end()) return "unknown option " + arg;
        if (!seen.insert(&*opt).second && !opt->repeatable()) return arg + " given twice";
        std::string value;
        if (opt->kind == kValue) {
            if (inlineValue) {
                value = *inlineValue;
            } else if (i + 1 < args.size()) {
                // The next argument is taken as the value even when it starts with '-', so
                // "--password -x" sets the password to "-x".
                value = args[++i];
            } else {
                return arg + " needs a value";
            }
        } else if (inlineValue) {
            // A switch given as "--steady=1" is refused rather than ignored.
            return arg + " takes no value";
        }
        // The Apply's message is prefixed with the option as typed, e.g. "--flags: \"300\" is not
        // a number from 0 to 255".
        if (std::string why = opt->apply(value); !why.empty()) return why.insert(0, arg + ": ");
    }
    // Required options are checked only after the whole scan, so the first missing one in table
    // order is reported.
    for (const Option& o : options)
        if (o.required() && !seen.contains(&o)) return "missing " + std::string(o.names.front());
    return "";
}

// Takes any text, the empty one included.
Apply Text(std::string& into) {
    return [&into](const std::string& v) {
        into = v;
        return std::string();
    };
}

// Works like Text, but an empty value is refused.
Apply Path(std::string& into) {
    return [&into](const std::string& v) {
        into = v;
        return v.empty() ? std::string("an empty file name") : std::string();
    };
}

// ParseNumber checks the range before the cast, so --timeout accepts -1 and refuses 128.
template <typename T>
Apply Number(T& into, int64_t min, int64_t max) {
    return [&into, min, max](const std::string& v) {
        auto n = ParseNumber(v, min, max);
        if (!n)
            return "\"" + v + "\" is not a number from " + std::to_string(min) + " to " +
                   std::to_string(max);
        into = static_cast<T>(*n);
        return std::string();
    };
}

// A dotted IPv4 address, as the program's sockets take it; `also` lists the
// other texts the field may hold.
Apply Ipv4(std::string& into, std::vector<std::string> also = {}) {
    // inet_pton returns 1 only for a full dotted quad, and any text listed in `also` passes as it
    // is. A probe address "x" is refused with "...(a.b.c.d), nor default, nor empty".
    return [&into, also = std::move(also)](const std::string& v) {
        in_addr a{};
        if (inet_pton(AF_INET, v.c_str(), &a) != 1 &&
            std::find(also.begin(), also.end(), v) == also.end()) {
            std::string what = "\"" + v + "\" is not an IPv4 address (a.b.c.d)";
            for (const std::string& t : also) what += t.empty() ? ", nor empty" : ", nor " + t;
            return what;
        }
        into = v;
        return std::string();
    };
}

// Kept as text, as the program reads it, but checked here so a typo is
// caught now rather than on the router.
Apply RomNumber(std::optional<std::string>& into) {
    // Once the text parses as a number from 0 to 0xFFFFFFFF it is stored unchanged, so "0x1000"
    // stays "0x1000".
    return [&into](const std::string& v) {
        if (!ParseNumber(v, 0, 0xFFFFFFFF)) return "\"" + v + "\" is not a 32-bit number";
        into = v;
        return std::string();
    };
}

// Switches reach here with an empty value, which is ignored; the field is set to true.
Apply Flag(bool& into) {
    return [&into](const std::string&) {
        into = true;
        return std::string();
    };
}

// Names are matched without regard to case, so "GET" means get. Anything else is parsed from the
// original text as a byte number, so "7" stores 7.
Apply Operation(uint8_t& into) {
    return [&into](const std::string& v) {
        std::string lower = v;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == "get")
            into = kOperationGet;
        else if (lower == "put")
            into = kOperationPut;
        else if (lower == "set")
            into = kOperationSet;
        else if (auto n = ParseNumber(v, 0, 255))
            into = static_cast<uint8_t>(*n);
        else
            return "\"" + v + "\" is not get, put, set or a number from 0 to 255";
        return std::string();
    };
}

// ATTR:NAME:PATH; the path may itself hold colons.
Apply AddInput(std::vector<PackageInput>& into) {
    // The value is split at its first two colons only: "3:boot:/tmp/a:b" gives attribute 3, name
    // "boot" and path "/tmp/a:b".
    return [&into](const std::string& v) -> std::string {
        size_t first = v.find(':');
        size_t second = first == std::string::npos ? first : v.find(':', first + 1);
        if (second == std::string::npos) return "expected ATTR:NAME:PATH, got \"" + v + "\"";
        PackageInput in;
        auto attr = ParseNumber(v.substr(0, first), 0, 0xFFFF);
        if (!attr) return "attribute \"" + v.substr(0, first) + "\" is not a 16-bit number";
        in.attribute = static_cast<uint16_t>(*attr);
        in.name = v.substr(first + 1, second - first - 1);
        in.path = v.substr(second + 1);
        // A name of kRecordNameSize characters or more is refused, which leaves at most
        // kRecordNameSize - 1.
        if (in.name.size() >= kRecordNameSize)
            return "name longer than " + std::to_string(kRecordNameSize - 1) +
                   " characters: " + in.name;
        if (std::string why = CheckRecordName(in.name); !why.empty()) return why;
        // An empty path after the second colon, as in "3:boot:", is refused.
        if (in.path.empty()) return "no file to read for " + in.name;
        // The program refuses two records that extract to the same file.
        for (const PackageInput& other : into)
            if (ExtractedName(other.name, other.attribute) == ExtractedName(in.name, in.attribute))
                return "two records extract to the same file " +
                       ExtractedName(in.name, in.attribute);
        // The count is tested before the push, so kMaxPackageFiles inputs are allowed and the next
        // one is refused.
        if (into.size() == kMaxPackageFiles)
            return "more than " + std::to_string(kMaxPackageFiles) + " records";
        into.push_back(std::move(in));
        return "";
    };
}

// Output is required for every command that uses this helper; sign declares its own optional -o.
Option Output(std::string& into) {
    return {{"-o", "--output"}, kValue, kRequired, Path(into)};
}

// Each Apply writes through references into plan and into the locals here, so the options must be
// scanned before this function returns. RomStart and RomLength go first into optionals, so that
// giving them at all can be told apart from leaving them out.
Plan ParseSettings(const std::vector<std::string>& args) {
    SettingsPlan plan;
    SettingsRecord& r = plan.record;
    std::optional<std::string> romStart, romLength;
    std::vector<Option> options{
        Output(plan.output),
        {{"--operation"}, kValue, kOptional, Operation(r.Operation)},
        {{"--dst-ip"}, kValue, kOptional, Ipv4(r.DstIP)},
        {{"--password"}, kValue, kOptional, Text(r.PassWd)},
        {{"--file-name"}, kValue, kOptional, Text(r.FileName)},
        {{"--rom-start"}, kValue, kOptional, RomNumber(romStart)},
        {{"--rom-length"}, kValue, kOptional, RomNumber(romLength)},
        {{"--romid"}, kValue, kOptional, Text(r.ROMID)},
        {{"--flags"}, kValue, kOptional, Number(r.Flags, 0, 255)},
        {{"--probe-ip1"}, kValue, kOptional, Ipv4(r.ProbeIP[0], {"default", ""})},
        {{"--probe-ip2"}, kValue, kOptional, Ipv4(r.ProbeIP[1], {"default", ""})},
        {{"--probe-ip3"}, kValue, kOptional, Ipv4(r.ProbeIP[2], {"default", ""})},
        {{"--probe-ip4"}, kValue, kOptional, Ipv4(r.ProbeIP[3], {"default", ""})},
        {{"--title"}, kValue, kOptional, Text(r.Title)},
        {{"--timeout"}, kValue, kOptional, Number(r.TimeOutValue, -128, 127)},
        {{"--method-order"}, kValue, kOptional, Number(r.MethodOrder, 0, 255)},
    };
    // Scanning starts at 1 to skip the command word.
    if (std::string why = ScanOptions(args, 1, options, nullptr); !why.empty())
        return UsageError{why, UsageLine("settings")};
    // Outside get these bytes belong to the file name.
    if ((romStart || romLength) && r.Operation != kOperationGet)
        return UsageError{"--rom-start and --rom-length need --operation get",
                          UsageLine("settings")};
    // ROM fields that were not given become empty text in the record.
    r.RomStart = romStart.value_or("");
    r.RomLength = romLength.value_or("");
    return plan;
}

// --name, --caption and --text are all required.
Plan ParseMessage(const std::vector<std::string>& args) {
    MessagePlan plan;
    MessageEntryFields& f = plan.fields;
    std::vector<Option> options{
        Output(plan.output),
        {{"--name"}, kValue, kRequired, Text(f.name)},
        {{"--caption"}, kValue, kRequired, Text(f.caption)},
        {{"--text"}, kValue, kRequired, Path(plan.textPath)},
        {{"--live-time"}, kValue, kOptional, Number(f.liveTime, 0, 0xFFFF)},
        {{"--skip-tftp"}, kSwitch, kOptional, Flag(f.skipInTftp)},
        {{"--skip-ftp"}, kSwitch, kOptional, Flag(f.skipInFtp)},
        {{"--color"}, kValue, kOptional, Number(f.backgroundColor, 0, 0xFFFFFFFF)},
        {{"--steady"}, kSwitch, kOptional, Flag(f.steady)},
    };
    if (std::string why = ScanOptions(args, 1, options, nullptr); !why.empty())
        return UsageError{why, UsageLine("message")};
    return plan;
}

// The id must be one that IsAdviceId knows. The ROM ID, when given, must be 1 to 15 characters
// long, and otherwise stays empty.
Plan ParseAdvice(const std::vector<std::string>& args) {
    AdvicePlan plan;
    std::vector<Option> options{
        Output(plan.output),
        {{"--id"},
         kValue,
         kRequired,
         [&plan](const std::string& v) {
             if (!IsAdviceId(v))
                 return "unknown advice id \"" + v + "\" (see ADVICE in fwupgrade(1))";
             plan.id = v;
             return std::string();
         }},
        {{"--text"}, kValue, kRequired, Path(plan.textPath)},
        {{"--rom-id"},
         kValue,
         kOptional,
         [&plan](const std::string& v) {
             if (v.empty() || v.size() > 15) return std::string("a ROM ID of 1 to 15 characters");
             plan.romId = v;
             return std::string();
         }},
    };
    if (std::string why = ScanOptions(args, 1, options, nullptr); !why.empty())
        return UsageError{why, UsageLine("advice")};
    return plan;
}

// build and pack share their options; only build adds --exe, which is required, and --no-strip, so
// pack refuses both as unknown. At least one --add is required, and it may repeat.
Plan ParseBuild(const std::vector<std::string>& args, bool withProgram) {
    const std::string command = withProgram ? "build" : "pack";
    BuildPlan plan;
    std::vector<Option> options{Output(plan.output),
                                {{"--add"}, kValue, kRequiredRepeatable, AddInput(plan.inputs)}};
    options.push_back({{"--manifest"}, kSwitch, kOptional, Flag(plan.manifest)});
    options.push_back({{"--sign"}, kValue, kOptional, Path(plan.signKey)});
    if (withProgram) {
        options.push_back({{"--exe"}, kValue, kRequired, Path(plan.program)});
        options.push_back({{"--no-strip"}, kSwitch, kOptional, [&plan](const std::string&) {
                               plan.strip = false;
                               return std::string();
                           }});
    }
    if (std::string why = ScanOptions(args, 1, options, nullptr); !why.empty())
        return UsageError{why, UsageLine(command)};
    return plan;
}

// Works like Path but collects each value, as a repeatable option needs.
Apply AddPath(std::vector<std::string>& into) {
    return [&into](const std::string& v) {
        into.push_back(v);
        return v.empty() ? std::string("an empty file name") : std::string();
    };
}

// --trusted-key may repeat, and exactly one positional file is required, so "list a b" is refused.
Plan ParseList(const std::vector<std::string>& args) {
    std::vector<std::string> files;
    ListPlan plan;
    std::vector<Option> options{
        {{"--trusted-key"}, kValue, kOptionalRepeatable, AddPath(plan.trustedKeys)}};
    if (std::string why = ScanOptions(args, 1, options, &files); !why.empty())
        return UsageError{why, UsageLine("list")};
    if (files.size() != 1) return UsageError{"list takes one file", UsageLine("list")};
    plan.file = files[0];
    return plan;
}

// Both key files are required, and they must be named by different texts.
Plan ParseKeygen(const std::vector<std::string>& args) {
    KeygenPlan plan;
    std::vector<Option> options{{{"-p", "--public"}, kValue, kRequired, Path(plan.publicKey)},
                                {{"-s", "--secret"}, kValue, kRequired, Path(plan.secretKey)}};
    if (std::string why = ScanOptions(args, 1, options, nullptr); !why.empty())
        return UsageError{why, UsageLine("keygen")};
    if (plan.publicKey == plan.secretKey)
        return UsageError{"the two keys need two files", UsageLine("keygen")};
    return plan;
}

// Options are scanned before the count is checked, so --minisig may stand anywhere. Without it two
// positionals, the file and the key, are needed; with it, only the file.
Plan ParseSign(const std::vector<std::string>& args) {
    SignPlan plan;
    std::vector<std::string> positionals;
    std::vector<Option> options{{{"-o", "--output"}, kValue, kOptional, Path(plan.output)},
                                {{"--minisig"}, kValue, kOptional, Path(plan.minisig)}};
    if (std::string why = ScanOptions(args, 1, options, &positionals); !why.empty())
        return UsageError{why, UsageLine("sign")};
    const size_t want = plan.minisig.empty() ? 2 : 1;
    if (positionals.size() != want)
        return UsageError{plan.minisig.empty() ? "sign takes a file and a secret key"
                                               : "with --minisig, sign takes the file alone",
                          UsageLine("sign")};
    plan.file = positionals[0];
    if (want == 2) plan.key = positionals[1];
    return plan;
}

// Takes one positional file and a required -o.
Plan ParseManifest(const std::vector<std::string>& args) {
    ManifestPlan plan;
    std::vector<std::string> positionals;
    std::vector<Option> options{Output(plan.output)};
    if (std::string why = ScanOptions(args, 1, options, &positionals); !why.empty())
        return UsageError{why, UsageLine("manifest")};
    if (positionals.size() != 1)
        return UsageError{"manifest takes one file", UsageLine("manifest")};
    plan.file = positionals[0];
    return plan;
}

}  // namespace

// Order matters here. Version and help come before the command check. Any help flag after a known
// command shows that command's help before its options are parsed, even where it stands as an
// option value: "settings --title -h" prints help.
Plan ParseArguments(const std::vector<std::string>& args) {
    if (args.empty()) return UsageError{"no command", UsageLine("")};
    const std::string& command = args[0];
    if (command == "--version" || command == "-V")
        return HelpPlan{"fwpack " FWUPGRADE_VERSION "\n"};
    if (IsHelp(command) || command == "help") {
        // "help X" gives X's help only when X is a command; otherwise it gives the general help.
        if (args.size() > 1 && !CommandHelp(args[1]).empty()) return HelpPlan{CommandHelp(args[1])};
        return HelpPlan{GeneralHelp()};
    }
    // An empty CommandHelp is how a command is told to be unknown.
    if (CommandHelp(command).empty())
        return UsageError{"unknown command \"" + command + "\"", UsageLine("")};
    if (std::any_of(args.begin() + 1, args.end(), IsHelp)) return HelpPlan{CommandHelp(command)};
    if (command == "settings") return ParseSettings(args);
    if (command == "message") return ParseMessage(args);
    if (command == "advice") return ParseAdvice(args);
    if (command == "build") return ParseBuild(args, true);
    if (command == "pack") return ParseBuild(args, false);
    if (command == "keygen") return ParseKeygen(args);
    if (command == "sign") return ParseSign(args);
    if (command == "manifest") return ParseManifest(args);
    // Any command not matched above reaches ParseList.
    return ParseList(args);
}

}  // namespace fw::fwpack
