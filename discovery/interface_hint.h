// What the log says after a search that found no router on a machine with
// more than one network interface: which one the search went out through,
// and how to choose another.
#pragma once

#include <string>
#include <vector>

#include "platform/network_interfaces.h"

namespace fw {

// `used`: the interface the search left by ("" when none took it); `all`:
// the machine's interfaces. No lines when there is no other interface up
// with an IPv4 address to choose, or when the search stayed on loopback.
std::vector<std::string> NoRouterHint(const std::string& used,
                                      const std::vector<NetworkInterface>& all);

}  // namespace fw
