// The TFTP recovery server's command-line options ("--tftp-<key>=<value>").
#pragma once

#include <string>

#include "tools/routersim/tftp/tftp_sim.h"

namespace fw::sim {

// Lines for routersim --help.
std::string TftpHelp();

// Applies one option; false with `error` set when it is not understood.
bool ParseTftpOption(const std::string& key, const std::string& value, TftpSimOptions* options,
                     std::string* error);

}  // namespace fw::sim
