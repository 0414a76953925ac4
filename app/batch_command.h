// fwupgrade --batch FILE [--parallel N] [--max-fail N] [options] IMAGE:
// every router of FILE upgraded by a run of its own, N at once, none
// started after the failures' limit. Headless: no window is made.
#pragma once

#include "app/command_line.h"

namespace fw {

// Exit status: 0 every router succeeded, 1 any did not (failed, cancelled,
// not started), 2 the batch was refused before any router started.
int RunBatch(const LeadingOptions& options, int argc, char** argv, const char* version);

}  // namespace fw
