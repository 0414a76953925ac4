// The routers a search found, as the "Upgrade several..." window offers
// them: each with the image the files in hand hold for it.
#pragma once

#include <string>
#include <vector>

#include "discovery/device_table.h"
#include "engine/run_settings.h"
#include "package/package_table.h"

namespace fw {

struct BatchCandidate {
    std::string address;
    std::string module;  // its ROM ID
    std::string description;
    bool recovery = false;  // in its boot loader: TFTP
    // The one image a run sends it (a path), or "" when there is none or
    // more than one: a run of its own sends one image.
    std::string image;
    // What the image column says: the image's file name, "none", or "N images".
    std::string imageNote;
};

// One candidate per listed router, in the list's order. The images are the
// rows the upload rule would send to the router's ROM ID by its method.
std::vector<BatchCandidate> BatchCandidates(const DeviceTable& devices, const PackageTable& table);

// The options of the window's run that every router's run takes too.
std::vector<std::string> BatchRunOptions(const RunSettings& run);

}  // namespace fw
