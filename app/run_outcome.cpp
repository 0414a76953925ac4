/*
 * Formats a finished run as a status text and a System Log line, wording ROM downloads differently
 * from upgrades.
 */
#include "app/run_outcome.h"

namespace fw {

std::string OutcomeStatus(const RunOutcome& o) {
    if (o.rom)
        return "ROM data of " + o.router + (o.ok ? " saved to " : " not saved to ") + o.outputFile;
    return "Upgrade of " + o.router + (o.ok ? " complete" : " failed");
}

std::string OutcomeLogLine(const RunOutcome& o) {
    const std::string verdict = o.ok ? "success" : "failure";
    if (o.rom)
        return "ROM download from " + o.router + " by " + o.method + " : " +
               std::to_string(o.bytes) + " bytes to " + o.outputFile + ", " + verdict;
    // The count picks singular or plural, as in "1 image" and "3 images", and sections are added
    // in parentheses only when present.
    std::string images = std::to_string(o.images) + (o.images == 1 ? " image" : " images");
    if (!o.sections.empty()) images += " (" + o.sections + ")";
    return "Upgrade of " + o.router + " by " + o.method + " : " + images + ", " +
           std::to_string(o.bytes) + " bytes sent, " + verdict;
}

}  // namespace fw
