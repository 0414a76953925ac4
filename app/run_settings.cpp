/*
 * Turns a SettingsRecord into RunSettings together with one log line for each choice made.
 * MethodAfterOrder then picks the method a run starts with from those settings.
 */
#include "app/run_settings.h"

namespace fw {

std::vector<std::string> ApplyRunSettings(const SettingsRecord& s, RunSettings& run) {
    std::vector<std::string> log;
    // A TimeOutValue of zero leaves StopLimit as it was.
    if (s.TimeOutValue != 0) {
        // Widened with its sign; the watchdog compares unsigned.
        run.StopLimit = static_cast<uint16_t>(static_cast<int16_t>(s.TimeOutValue));
        log.push_back("Set Time out value to : " + std::to_string(s.TimeOutValue));
    }
    // Values above 3 leave Order and MethodFirst unchanged and log nothing about the method order.
    if (s.MethodOrder <= 3) run.Order = static_cast<MethodOrder>(s.MethodOrder);
    switch (s.MethodOrder) {
        case 0:
            log.push_back("default sequence of upgrade method used.");
            run.MethodFirst = false;
            break;
        case 1:
            log.push_back("HTTP upgrade method first used.");
            run.MethodFirst = true;
            break;
        case 2:
            log.push_back("FTP upgrade method first used.");
            run.MethodFirst = true;
            break;
        case 3:
            log.push_back("TFTP upgrade method first used.");
            run.MethodFirst = true;
            break;
        default:
            break;
    }
    if (s.Flags & kFlagUserRelease) {
        log.push_back("Program release to User");
    } else {
        log.push_back("Program release to Factory");
        run.FactoryRelease = true;
    }
    if (s.Flags & kFlagShowLog) log.push_back("Enabled Log state by initial setting");
    if (s.Flags & kFlagSectionCheck) {
        run.SectionCheck = true;
        log.push_back("Enabled Section ID check.");
    } else {
        log.push_back("Disnabled Section ID check.");
    }
    return log;
}

UpgradeMethod MethodAfterOrder(const RunSettings& run) {
    // A TFTP method is kept whatever the order; the order only applies when MethodFirst is set.
    if (!run.MethodFirst || run.Method == UpgradeMethod::Tftp) return run.Method;
    switch (run.Order) {
        case MethodOrder::HttpFirst:
            return UpgradeMethod::Http;
        case MethodOrder::FtpFirst:
            return UpgradeMethod::Ftp;
        case MethodOrder::TftpFirst:
            return UpgradeMethod::Tftp;
        // An order with no listed case keeps the current method.
        default:
            return run.Method;
    }
}

}  // namespace fw
