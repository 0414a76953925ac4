/*
 * Keeps one process-wide interface name that sockets are pinned to with SO_BINDTODEVICE.
 * ChooseInterface checks a name against the system's interface index, test-binds a throwaway
 * datagram socket to it, and only then stores it in g_chosen. ChosenInterface and
 * BindToChosenInterface read that string without a lock, so the choice is made before other
 * threads open sockets.
 */
#include "platform/chosen_interface.h"

#include <net/if.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "platform/network_interfaces.h"
#include "platform/self_exe.h"
#include "platform/unique_fd.h"

namespace fw {

namespace {

// Empty means no choice, and BindToChosenInterface then leaves each socket to the routes.
std::string g_chosen;

int BindSocket(int fd, const std::string& name) {
    return setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name.c_str(),
                      static_cast<socklen_t>(name.size()));
}

std::string NamesHere() {
    std::string names;
    for (const NetworkInterface& i : ListNetworkInterfaces())
        names += (names.empty() ? "" : ", ") + i.name;
    return names.empty() ? "none" : names;
}

}  // namespace

bool ChooseInterface(const std::string& name, std::string* why) {
    if (name.empty()) {
        g_chosen.clear();
        return true;
    }
    // A name of IFNAMSIZ characters or more cannot fit the kernel's interface name field, so it is
    // refused before the lookup. if_nametoindex gives 0 for a name the system does not know.
    if (name.size() >= IFNAMSIZ || if_nametoindex(name.c_str()) == 0) {
        *why = "no such network interface here (this machine has: " + NamesHere() + ")";
        return false;
    }
    // Tried once now, so that a refusal is told at start-up rather than as
    // a socket error in the middle of a search.
    UniqueFd probe(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    // A failed socket() also lands here, and errno then comes from socket rather than setsockopt.
    if (!probe || BindSocket(probe.get(), name) != 0) {
        const int err = errno;
        *why = std::string("cannot bind sockets to it: ") + std::strerror(err);
        // Linux before 5.7 lets only privileged programs do it.
        if (err == EPERM)
            *why +=
                " (this system lets only root, or a program with the CAP_NET_RAW "
                "capability, do so: run as root, or sudo setcap cap_net_raw=ep " +
                OwnExecutablePath() + ")";
        return false;
    }
    // Stored only after the probe bind succeeds, so a refused name leaves the earlier choice in
    // place.
    g_chosen = name;
    return true;
}

const std::string& ChosenInterface() {
    return g_chosen;
}

bool BindToChosenInterface(int fd) {
    return g_chosen.empty() || BindSocket(fd, g_chosen) == 0;
}

}  // namespace fw
