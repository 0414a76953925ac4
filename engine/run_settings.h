// The settings an upgrade run works with, and how a packaged settings record
// sets them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/run_codes.h"
#include "engine/run_outcome.h"
#include "package/settings_record.h"
#include "tftp/tftp_options.h"

namespace fw {

// --confirm[=SECONDS] and --expect TEXT: after a successful upgrade, wait
// until the router answers again, and with which firmware.
struct ConfirmSettings {
    static constexpr int kDefaultSeconds = 300;
    static constexpr int kMaxSeconds = 86400;
    int seconds = 0;        // 0: not asked
    std::string expect;     // the description must contain it ("": any)
    int intervalMs = 5000;  // between looks (tests choose a shorter one)
    bool asked() const { return seconds > 0; }
};

// --backup FILE START LENGTH: the ROM range read into FILE before an HTTP or
// FTP upgrade; the numbers as a ROM download reads them.
struct BackupSettings {
    std::string file, start, length;
    bool asked() const { return !file.empty(); }
};

// The settings a run works with; the window fills them in at start-up and
// activation, Select sets the method.
struct RunSettings {
    uint16_t StopLimit = 20;
    uint8_t Flags = kDefaultFlags;
    bool MethodFirst = false;
    MethodOrder Order = MethodOrder::Default;
    UpgradeMethod Method = UpgradeMethod::Unknown;
    bool FactoryRelease = false;
    bool SectionCheck = false;
    bool Interactive = false;
    uint16_t HaveFiles = 0;
    std::string PackageSections;
    bool AutoRun = false;
    bool PutRequested = false;
    bool RomMode = false;
    SettingsRecord Rom;     // the ROM range and output file of a get
    uint16_t WebPort = 80;  // login probe and HTTP ROM read (tests choose another)
    uint16_t FtpPort = 21;  // FTP upgrade and ROM read (tests choose another)
    Operation operation = Operation::Upgrade;  // what the command line or record asked
    TftpOptions Tftp;                          // resends and options from the command line
    std::string Interface;  // --interface: the one network interface every socket uses
    // --check: the run goes up to the first image byte, then reports its plan.
    bool DryRun = false;
    ConfirmSettings Confirm;
    BackupSettings Backup;  // --backup: a ROM backup before the upload  // from the command line
};

// Takes the record's time-out, method order, release and check flags into
// `run`; the log lines that say so, in order.
std::vector<std::string> ApplyRunSettings(const SettingsRecord& s, RunSettings& run);

// The method the Upgrade action starts with: the packaged method order, when
// it forces the first method, replaces the one Select found, but a router
// in recovery mode keeps TFTP.
UpgradeMethod MethodAfterOrder(const RunSettings& run);

}  // namespace fw
