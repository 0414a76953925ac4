/*
 * Lists the machine's interfaces from getifaddrs, merging the several entries the system gives for
 * one interface into a single NetworkInterface. It also finds which interface traffic to an
 * address leaves by. InterfaceTowards returns the chosen interface when one is set. Otherwise it
 * connects a datagram socket to the address and maps the local address the system picked back to
 * an interface through that list.
 */
#include "platform/network_interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/chosen_interface.h"
#include "platform/unique_fd.h"

namespace fw {

namespace {

std::string Dotted(const in_addr& a) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// getifaddrs gives one entry per address, so a name seen again returns its existing record. The
// linear search keeps the system's order.
NetworkInterface& Entry(std::vector<NetworkInterface>& all, const ifaddrs& a) {
    for (NetworkInterface& i : all)
        if (i.name == a.ifa_name) return i;
    all.push_back({a.ifa_name, {}, false, false});
    return all.back();
}

}  // namespace

std::vector<NetworkInterface> ListNetworkInterfaces() {
    std::vector<NetworkInterface> all;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return all;
    for (const ifaddrs* a = list; a; a = a->ifa_next) {
        NetworkInterface& i = Entry(all, *a);
        // Flags are OR-ed over all of an interface's entries.
        i.up = i.up || (a->ifa_flags & IFF_UP);
        i.loopback = i.loopback || (a->ifa_flags & IFF_LOOPBACK);
        // Entries with no address, or a non-IPv4 one, still record the interface, which then shows
        // no addresses.
        if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET)
            i.addresses.push_back(
                Dotted(reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr));
    }
    freeifaddrs(list);
    return all;
}

std::string InterfaceTowards(const std::string& address) {
    if (!ChosenInterface().empty()) return ChosenInterface();
    sockaddr_in to{};
    to.sin_family = AF_INET;
    // connect needs a port, but no datagram is ever sent to it.
    to.sin_port = htons(9);
    if (inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1) return {};
    // Connecting a datagram socket sends nothing: the system picks the route
    // and with it the local address, which names the interface.
    UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd) return {};
    int on = 1;
    // Without SO_BROADCAST, connecting to the broadcast address is refused, so its route could not
    // be asked.
    setsockopt(fd.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
        getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &len) != 0)
        return {};
    const std::string source = Dotted(local.sin_addr);
    for (const NetworkInterface& i : ListNetworkInterfaces())
        for (const std::string& a : i.addresses)
            if (a == source) return i.name;
    return {};
}

std::string InterfaceText(const NetworkInterface& i) {
    std::string text = i.name + " (";
    if (i.addresses.empty()) text += "no IPv4 address";
    for (size_t n = 0; n < i.addresses.size(); ++n) text += (n ? ", " : "") + i.addresses[n];
    return text + (i.up ? ")" : ", down)");
}

const NetworkInterface* FindInterface(const std::vector<NetworkInterface>& all,
                                      const std::string& name) {
    for (const NetworkInterface& i : all)
        if (i.name == name) return &i;
    return nullptr;
}

}  // namespace fw
