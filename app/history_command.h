// fwupgrade --history [--json] [--router ADDRESS]: the runs recorded, one a
// line, for people or (--json) as the result objects they ended with.
#pragma once

#include "app/command_line.h"

namespace fw {

// The process exit status: 0, or 2 when the history cannot be read.
int ShowHistory(const LeadingOptions& options);

}  // namespace fw
