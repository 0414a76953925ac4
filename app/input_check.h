// The command line is judged whole before anything starts: no window, no
// socket, no search. A mistyped option must never turn into a broadcast on
// the LAN that ends with status 0.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/inventory.h"
#include "engine/run_outcome.h"

namespace fw {

struct InputRefusal {
    int exitStatus = 2;
    OutcomeKind kind = OutcomeKind::RefusedInput;
    // One line that names the word or the file; an option's line is for
    // standard error as it stands ("fwupgrade: " before it), the others are
    // System Log lines.
    std::string line;
    bool optionError = true;
};

// `rest`: the words after the leading options (TakeLeadingOptions), our
// TFTP, --confirm and --backup options first. An unknown or malformed option
// of ours is refused in every mode. `unattended`: nobody can take over, so a
// positional line that fits no form, an image that cannot be sent and a
// backup range that cannot be asked for end the run here too; the window
// keeps its own way with them.
std::optional<InputRefusal> CheckInput(const std::vector<std::string>& rest, bool unattended);

// --inventory's command line: one output form at most, --expect TEXT, at
// most one router address, and nothing that belongs to a run (an operation
// word, or an option that only an upgrade uses): all refused with exit
// status 2. What was asked goes to `request`.
std::optional<InputRefusal> CheckInventoryInput(const LeadingOptions& options,
                                                InventoryRequest* request);

// The option nearest to `word` by a typo or two, or "".
std::string NearestOption(const std::string& word);

}  // namespace fw
