// ICMP echo: does a host answer?
#pragma once

#include <string>

namespace fw {

class IcmpEcho {  // the seam the search and the upgrade driver use
public:
    virtual ~IcmpEcho() = default;
    // One echo to a dotted IPv4 address; true when our own echo is answered in time.
    virtual bool Echo(const std::string& address) = 0;
};

}  // namespace fw
