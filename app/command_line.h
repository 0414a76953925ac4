// The positional command line of unattended runs:
//   put|set <ip|null> <password|null> <romid|null> [image] [log]
//   get     <ip|null> <password|null> <romid|null> <start> <length> <file>
// Options of ours (app/tftp_arguments.h) may come before it; the words
// after them are read as before.
#pragma once

#include <string>
#include <vector>

#include "engine/run_settings.h"
#include "tftp/tftp_options.h"

namespace fw {

inline constexpr const char* kDefaultROMID = "Maudie";

struct CommandLine {
    bool CommandLineMode = false;
    bool PutRequested = false;
    bool LogRequested = false;
    bool RomMode = false;
    // A put or get was asked for, even when the rest of the line was refused.
    bool RunAsked = false;
    std::string ipBox;
    std::string passwordBox;
    std::string fileBox;
    std::string ROMID = kDefaultROMID;
    std::string imagePath;         // set: the image replaces the package's images
    std::string RomStart;          // get
    std::string RomLength;         // get
    std::string FileName;          // get: the file that receives the ROM data
    std::vector<std::string> log;  // the System Log lines, in order
    // The line fits none of the forms: why ("refused_input" in results).
    bool Refused = false;
    std::string RefusedReason;
    TftpOptions tftp;         // from the options before the operation word
    ConfirmSettings confirm;  // --confirm[=SECONDS], --expect TEXT
    BackupSettings backup;    // --backup FILE START LENGTH
    // --package-images: a packaged program sends its own images although a
    // command line is given (without it such a line leaves them unused).
    bool packageImages = false;
    std::string optionError;  // why an option of ours was refused
};

// `args` are the arguments after the program name. Fewer than four after
// our options leave the command line unused.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// The index of the operation word: the first word after our options.
size_t PositionalStart(const std::vector<std::string>& args);

// Options of ours come before the operation word, in any order; the
// positional line after them is read exactly as without them. An option
// with a value takes it as the next word or after "=" (--router=ADDRESS).
// The TFTP options are left in `rest` for ParseCommandLine.
struct LeadingOptions {
    bool json = false;      // --json: JSON Lines on standard output (headless)
    bool history = false;   // --history: list the runs recorded
    std::string router;     // --router ADDRESS: only that router's runs
    std::string interface;  // --interface NAME: every socket leaves by it
    bool check = false;     // --check: a dry run, up to the first image byte
    bool quiet = false;     // --quiet: only the summary (and errors) on standard error
    std::vector<std::string>
        trustedKeys;                // --trusted-key FILE: a public key besides those installed
    bool requireSignature = false;  // --require-signature: refuse an unsigned package
    std::string sha256;             // --sha256 HEX: the command line's image has it
    int waitRecovery =
        0;  // --wait-recovery[=SECONDS]: wait this long for a router in recovery mode
    bool station = false;  // --station: flash every router that enters recovery mode, until stopped
    std::string batchFile;  // --batch FILE: one run per router of the file
    int parallel = 1;       // --parallel N: a batch's runs at once
    int maxFail = 0;        // --max-fail N: a batch starts none after N failures; 0 no limit
    std::string problem;    // an option without its value
    std::vector<std::string> rest;  // the positional command line

    bool inventory = false;  // --inventory: each router found against the package
    bool csv = false;        // --csv: the inventory as comma-separated values
    std::string prometheus;  // --prometheus FILE: the inventory as metrics in FILE
};
LeadingOptions TakeLeadingOptions(const std::vector<std::string>& args);

// The command line of one router's run under --station: the station's own
// (`args`, after the program name) without --station, --json and --quiet,
// with --json first and `address` in place of the IP word.
std::vector<std::string> StationRunArgs(const std::vector<std::string>& args,
                                        const std::string& address);

// Takes --confirm[=SECONDS] or --expect TEXT at args[*at] into `confirm`
// and moves *at past it; false, *at unmoved, for any other word. A bad or
// missing value sets `error` (and takes the option). --expect alone asks for
// the default wait.
bool TakeConfirmOption(const std::vector<std::string>& args, size_t* at, ConfirmSettings* confirm,
                       std::string* error);

// Takes --package-images at args[*at] and moves *at past it; false, *at
// unmoved, for any other word.
bool TakePackageImagesOption(const std::vector<std::string>& args, size_t* at, bool* packageImages);

// Takes --backup FILE START LENGTH at args[*at] into `backup` and moves *at
// past it; false, *at unmoved, when args[*at] is not --backup. Missing
// words set `error`.
bool TakeBackupOption(const std::vector<std::string>& args, size_t* at, BackupSettings* backup,
                      std::string* error);

}  // namespace fw
