/*
 * Totals a dry run's plan and puts it into words: one summary, one line per image, a signature
 * line, and the distinct section letters. PlanLines builds on PlanSummary, and PlanSummary builds
 * on RunPlan::bytes.
 */
#include "engine/run_plan.h"

namespace fw {

int64_t RunPlan::bytes() const {
    int64_t total = 0;
    // Sums in int64_t, so large images do not overflow an int. An empty plan totals 0.
    for (const ImageRecord& image : images) total += image.bytes;
    return total;
}

std::string PlanSummary(const RunPlan& plan) {
    const size_t n = plan.images.size();
    // An empty plan reads "would send 0 images (0 bytes)".
    return "would send " + std::to_string(n) + (n == 1 ? " image (" : " images (") +
           std::to_string(plan.bytes()) + " bytes) to " + plan.router + " by " + plan.method;
}

std::vector<std::string> PlanLines(const RunPlan& plan) {
    std::vector<std::string> lines{"Dry run, nothing sent : " + PlanSummary(plan)};
    for (const ImageRecord& image : plan.images)
        lines.push_back("Dry run image : " + image.name + ", " + std::to_string(image.bytes) +
                        " bytes, SHA-256 " + image.sha256 + ", section " +
                        (image.sections.empty() ? "none" : image.sections) +
                        (image.verified ? ", verified" : ""));
    return lines;
}

std::string PlanSignatureLine(const std::string& status, const std::string& keyId) {
    // An empty keyId leaves out the ", key" part entirely.
    return "Dry run signature : " + status + (keyId.empty() ? "" : ", key " + keyId);
}

std::string PlanSections(const RunPlan& plan) {
    std::string letters;
    for (const ImageRecord& image : plan.images)
        for (char letter : image.sections)
            if (letters.find(letter) == std::string::npos) letters += letter;
    return letters;
}

}  // namespace fw
