// fwupgrade --inventory [--expect TEXT] [--json | --csv | --prometheus FILE]
// [ADDRESS]: searches as Refresh does (or aims at ADDRESS), then says of
// each router found what this program's package means to it. It sends no
// image and logs in to nothing: the search's probes and echoes are all
// that reach a router. No window is made.
#pragma once

#include <string>

#include "app/command_line.h"

namespace fw {

// The process exit status: 0 with the inventory written, 1 when the
// metrics file could not be written, 2 for a refused command line, an
// interface that cannot be used or a package that cannot be read.
int RunInventory(const LeadingOptions& options, const std::string& version);

}  // namespace fw
