// The router's side of the LAN search as pure code: which request a datagram
// is, whether the router's mode answers it, and the reply bytes, faults
// included.
//
// Reply layouts (offsets the search reads are fixed; the rest is ours):
//   discovery (68 bytes): 0-1 "QD", 2 0x01 (a reply), 3 firmware state
//     (0 normal, 1 old), 4-7 the router's IPv4 address, 12-43 description,
//     44-67 module; texts zero-terminated in their fields.
//   default address (64 bytes): as discovery with "QQ", module cut at 63.
//   boot request (548 bytes): 0 0xC1, 1-2 0x01 0x01, 3 0x10, 4-7 copied from
//     the request, 20-23 the router's address, 108-139 module, 140-203
//     description.
//   crash (TFTP data block 1): 00 03 00 01, then "$Quokka" + module and the
//     description, each zero-terminated.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "tools/routersim/sim.h"

namespace fw::sim {

enum class Request { Discovery, DefaultAddress, BootRequest, Crash };

// Which well-known port a datagram arrived on.
enum class DiscoveryPort { Discovery, Boot, Crash };

inline constexpr size_t kDiscoveryReplySize = 68;
inline constexpr size_t kDefaultReplySize = 64;
inline constexpr size_t kBootReplySize = 548;
inline constexpr size_t kCrashReplyMax = 516;
inline constexpr const char* kQuokka = "$Quokka";
inline constexpr const char* kLoaderDescription = "Recovery loader";

struct DiscoveryFaults {
    // When set, exactly these requests are answered in place of the mode's own.
    std::optional<std::set<Request>> answers;
    std::set<Request> silent;        // not answered
    std::set<Request> unterminated;  // the last text runs to the reply's end, no zero
    std::set<Request> overlong;      // longer than the search reads
    bool badMagic = false;           // "$quokka" instead of "$Quokka"
    // Boot-request reply markers: both (0xC1 and 0x10), c1, 10 or none.
    std::string bootMarker = "both";
};

// The request a datagram on `port` holds (exact bytes only), or nothing.
std::optional<Request> ClassifyRequest(DiscoveryPort port, Bytes datagram);

// What a router in `mode` answers, once, as a real one of its kind: normal
// and old firmware the discovery and default-address requests (a router
// that answers the boot request instead is one with --discovery-answers); a
// boot loader the crash probe alone.
bool ModeAnswers(const std::string& mode, Request request);

const char* RequestName(Request request);
// "discovery", "default", "boot", "crash" (or "all") separated by commas.
bool ParseRequests(const std::string& list, std::set<Request>* out);

// The reply to `request`, or nothing when the router stays silent. `address`
// is the router's own IPv4 address (network order) to put into the reply.
std::optional<std::vector<uint8_t>> BuildReply(Request request, Bytes datagram,
                                               const RouterConfig& router, in_addr address,
                                               const DiscoveryFaults& faults);

// Which of our addresses a reply leaves from: the one the request was sent
// to, or for a broadcast request the router's own address (when it has one),
// else the interface's.
in_addr ReplySource(in_addr to, in_addr local, in_addr router);

}  // namespace fw::sim
