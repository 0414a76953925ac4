/*
 * Builds the log lines shown after a search found no router: which interface the search used,
 * every other interface it could go through, and an example command naming the first of them.
 */
#include "discovery/interface_hint.h"

namespace fw {

namespace {

// An interface a router could sit behind.
bool Choosable(const NetworkInterface& i) {
    // Up, not loopback, and holding at least one address.
    return i.up && !i.loopback && !i.addresses.empty();
}

}  // namespace

std::vector<std::string> NoRouterHint(const std::string& used,
                                      const std::vector<NetworkInterface>& all) {
    const NetworkInterface* usedOne = FindInterface(all, used);
    // A loopback search gets no hint. A `used` name not found in `all` still goes on and is
    // printed as given.
    if (usedOne && usedOne->loopback) return {};
    std::string others;
    std::string example;
    for (const NetworkInterface& i : all) {
        if (!Choosable(i) || i.name == used) continue;
        others += (others.empty() ? "" : ", ") + InterfaceText(i);
        // The example is the first choosable interface in the order of `all`.
        if (example.empty()) example = i.name;
    }
    // No other interface to choose means no lines at all.
    if (others.empty()) return {};
    std::vector<std::string> lines;
    if (used.empty())
        lines.push_back("The search found no router: no network interface would carry its probes.");
    else
        lines.push_back("The search went out through network interface " +
                        (usedOne ? InterfaceText(*usedOne) : used) + " and found no router.");
    lines.push_back("Other network interfaces here: " + others +
                    ". To search through one of them, start fwupgrade again with --interface "
                    "NAME before the other arguments, for example: fwupgrade --interface " +
                    example);
    return lines;
}

}  // namespace fw
