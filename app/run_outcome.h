// What the user is told when a run ends: the status line and one log line
// that name the router (and the output file of a ROM download).
#pragma once

#include <cstdint>
#include <string>

namespace fw {

struct RunOutcome {
    bool rom = false;  // a ROM download rather than an upgrade
    bool ok = false;
    std::string router;
    std::string method;      // "TFTP", "HTTP" or "FTP"
    int32_t images = 0;      // upgrade: images sent
    std::string sections;    // upgrade: their section letters
    int64_t bytes = 0;       // image bytes sent, or ROM bytes saved
    std::string outputFile;  // ROM download
};

std::string OutcomeStatus(const RunOutcome& o);
std::string OutcomeLogLine(const RunOutcome& o);

}  // namespace fw
