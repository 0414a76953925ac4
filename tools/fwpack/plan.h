// What one run of fwpack is to do, as parsed from its command line.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "package/message_entry_format.h"
#include "package/settings_record.h"

namespace fw::fwpack {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

struct HelpPlan {
    std::string text;
};

struct UsageError {
    std::string message;
    std::string usage;  // the usage line of the command, or of fwpack
};

struct SettingsPlan {
    std::string output;
    SettingsRecord record;
};

struct MessagePlan {
    std::string output;
    MessageEntryFields fields;  // text is read from textPath when the plan runs
    std::string textPath;
};

// The data of an advice record: the publisher's words for one advice id.
struct AdvicePlan {
    std::string output;
    std::string id;
    std::string romId;     // "" for every router
    std::string textPath;  // read when the plan runs
};

struct PackageInput {
    uint16_t attribute = 0;
    std::string name;  // stored name
    std::string path;  // where its bytes come from
};

// `build` when `program` is set, else `pack` (the bare package).
struct BuildPlan {
    std::string program;
    bool strip = true;  // the program goes in without symbols and debug data
    std::string output;
    std::vector<PackageInput> inputs;
    bool manifest = false;  // a manifest record after the inputs
    std::string signKey;    // a secret key: the manifest, and a signature over it
};

struct ListPlan {
    std::string file;
    std::vector<std::string> trustedKeys;  // public key files
};

struct KeygenPlan {
    std::string publicKey;
    std::string secretKey;
};

// Signs the records a file carries, with `key` or by attaching `minisig`.
struct SignPlan {
    std::string file;
    std::string key;
    std::string minisig;
    std::string output;  // the file itself when empty
};

// Writes the manifest (stored, or else as it would be) and any signature.
struct ManifestPlan {
    std::string file;
    std::string output;
};

using Plan = std::variant<UsageError, HelpPlan, SettingsPlan, MessagePlan, AdvicePlan, BuildPlan,
                          ListPlan, KeygenPlan, SignPlan, ManifestPlan>;

// `args` are the arguments after the program name.
Plan ParseArguments(const std::vector<std::string>& args);

}  // namespace fw::fwpack
