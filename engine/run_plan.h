// A dry run's plan in words: the reason its result gives and the lines it
// logs (and prints), one for the whole and one per image.
#pragma once

#include <string>
#include <vector>

#include "engine/run_outcome.h"

namespace fw {

// "would send 2 images (53000 bytes) to 192.168.1.3 by TFTP"
std::string PlanSummary(const RunPlan& plan);

// The summary, then each image: name, bytes, SHA-256, section, and whether
// its digest was checked against a signed manifest.
std::vector<std::string> PlanLines(const RunPlan& plan);

// What the plan's package signature is: "Dry run signature : good, key
// <id>", or "absent" for images that no signature covers.
std::string PlanSignatureLine(const std::string& status, const std::string& keyId);

// The section letters the plan's images carry, each once, in the order they
// go out: what the run's section check compares with the package's list.
std::string PlanSections(const RunPlan& plan);

}  // namespace fw
