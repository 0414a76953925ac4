// The discovery component's command-line options ("--discovery-<key>=<value>").
#pragma once

#include <string>

#include "tools/routersim/discovery/discovery_sim.h"

namespace fw::sim {

// Lines for routersim --help.
std::string DiscoveryHelp();

// Applies one option; false with `error` set when it is not understood.
bool ParseDiscoveryOption(const std::string& key, const std::string& value,
                          DiscoverySimOptions* options, std::string* error);

}  // namespace fw::sim
