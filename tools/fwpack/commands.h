// Carrying out a parsed fwpack command line.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "tools/fwpack/plan.h"

namespace fw::fwpack {

// Each writes its output file whole or not at all; returns "" or why not.
std::string WriteSettings(const SettingsPlan& plan);
std::string WriteMessage(const MessagePlan& plan);
// `note` receives what the user should know of a build that went through.
std::string WritePackage(const BuildPlan& plan, std::string* note = nullptr);

// One run of fwpack: `args` after the program name. Results go to `out`,
// errors (each line starting "fwpack: ") to `err`. Returns the exit status.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace fw::fwpack
