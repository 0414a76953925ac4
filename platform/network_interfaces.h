// The machine's network interfaces, and which one traffic to an address
// leaves by.
#pragma once

#include <string>
#include <vector>

namespace fw {

struct NetworkInterface {
    std::string name;
    std::vector<std::string> addresses;  // IPv4, dotted
    bool up = false;
    bool loopback = false;
};

// Every interface the system lists, in its order.
std::vector<NetworkInterface> ListNetworkInterfaces();

// The interface a datagram to `address` (dotted IPv4, the broadcast address
// too) leaves by, as the routes and the chosen interface decide; empty when
// none would take it.
std::string InterfaceTowards(const std::string& address);

// "lab0 (192.168.1.100)", "lab0 (no IPv4 address)", "lab0 (192.168.1.100, down)".
std::string InterfaceText(const NetworkInterface& i);

// The interface named `name` from `all`, or null.
const NetworkInterface* FindInterface(const std::vector<NetworkInterface>& all,
                                      const std::string& name);

}  // namespace fw
