// What one run is asked to do, as a value: the window reads its controls
// once, when the run starts, and nothing the user does afterwards (Browse,
// a password edit) reaches the run.
#pragma once

#include <optional>
#include <string>

#include "engine/run_outcome.h"
#include "package/package_table.h"

namespace fw {

struct UpgradeRequest {
    std::string address;     // the IP box up to its first blank
    std::string password;    // for the web login, FTP and the ROM read
    bool fileNamed = false;  // a file stands in the file box
    PackageTable package;    // the images the run may send
    // The router as the search listed it (its module, description and kind);
    // nothing when it is not listed.
    std::optional<RouterRecord> router;
};

}  // namespace fw
