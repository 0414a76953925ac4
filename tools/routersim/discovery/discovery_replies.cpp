/*
 * Turns datagrams on the three search ports into request kinds and builds the router's reply
 * bytes, with injected faults. ClassifyRequest matches exact request bytes per port. BuildReply
 * decides whether to answer, from the faults' answers list or else ModeAnswers, minus the silent
 * kinds, then dispatches to one builder per reply layout. Each builder fills a zeroed buffer and
 * then applies the unterminated and overlong faults, which change where the last text ends and pad
 * the buffer. RequestName and ParseRequests give the kinds their option names, and ReplySource
 * picks the address a reply leaves from.
 */
#include "tools/routersim/discovery/discovery_replies.h"

#include <cstring>
#include <sstream>

namespace fw::sim {

namespace {

// A boot request is recognised only at exactly this length, the same as the boot reply's.
constexpr size_t kBootRequestSize = 548;
constexpr size_t kOverlongDiscovery = 100;  // both port-9 replies
constexpr size_t kOverlongBig = 600;        // boot and crash replies
// Filler for the unterminated fault, so the bytes after a short text are non-zero and the text has
// no terminator.
constexpr uint8_t kPad = '#';

// Equal only when the lengths match too, so a datagram with extra trailing bytes is no match.
bool Equals(Bytes d, std::initializer_list<uint8_t> bytes) {
    return d.size() == bytes.size() && std::equal(bytes.begin(), bytes.end(), d.begin());
}

// Writes `text` into the field [off, off + width): cut so its zero byte fits.
void PutText(std::vector<uint8_t>& out, size_t off, size_t width, const std::string& text) {
    // Keeps at most width - 1 characters, leaving one byte of the field for the zero: a
    // 40-character description in the 32-byte field at 12 keeps 31.
    PutFixedText(out, off, width, text.substr(0, width - 1));
}

// Fills from `off` to the end of `out` with `text`, then padding, and no zero.
void PutUnterminated(std::vector<uint8_t>& out, size_t off, const std::string& text) {
    // Runs to the end of the buffer, not of a field, so it serves only the last text: module "AB"
    // at 44 in a 68-byte reply gives 'A', 'B' and 22 '#' bytes.
    for (size_t i = off; i < out.size(); ++i)
        out[i] = i - off < text.size() ? static_cast<uint8_t>(text[i - off]) : kPad;
}

void PutAddress(std::vector<uint8_t>& out, size_t off, in_addr a) {
    // s_addr is already in network order, so its four bytes are copied as they are.
    std::memcpy(out.data() + off, &a.s_addr, 4);  // already network order
}

std::vector<uint8_t> PortNineReply(Request request, const RouterConfig& router, in_addr address,
                                   const DiscoveryFaults& faults) {
    const bool discovery = request == Request::Discovery;
    // 68 bytes for discovery, 64 for default address; the buffer starts zeroed, so unused bytes
    // and terminators are zero.
    std::vector<uint8_t> r(discovery ? kDiscoveryReplySize : kDefaultReplySize, 0);
    r[0] = 'Q';
    r[1] = discovery ? 'D' : 'Q';
    r[2] = 0x01;
    // Byte 3 is 1 only for mode "old"; every other mode, recovery included, gives 0.
    r[3] = router.mode == "old" ? 1 : 0;
    PutAddress(r, 4, address);
    PutText(r, 12, 32, router.description);
    // The module takes the rest of the reply: 24 bytes (23 characters) in a discovery reply, 20
    // (19 characters) in a default-address reply.
    if (faults.unterminated.count(request))
        PutUnterminated(r, 44, router.module);
    else
        PutText(r, 44, r.size() - 44, router.module);
    // The overlong fault zero-pads to 100 bytes, past what the search reads on port 9.
    if (faults.overlong.count(request)) r.resize(kOverlongDiscovery, 0);
    return r;
}

std::vector<uint8_t> BootReply(Bytes datagram, const RouterConfig& router, in_addr address,
                               const DiscoveryFaults& faults) {
    std::vector<uint8_t> r(kBootReplySize, 0);
    const std::string& m = faults.bootMarker;
    // "both" and "c1" put 0xC1 at byte 0, otherwise it is 0xC0 as in the request; "both" and "10"
    // put 0x10 at byte 3, otherwise 0.
    r[0] = (m == "both" || m == "c1") ? 0xC1 : 0xC0;
    r[1] = 0x01;
    r[2] = 0x01;
    r[3] = (m == "both" || m == "10") ? 0x10 : 0x00;
    // Request bytes 4 to 7 are echoed in the same place; the size check stops at the datagram's
    // end if it is shorter.
    for (size_t i = 4; i < 8 && i < datagram.size(); ++i) r[i] = datagram[i];
    PutAddress(r, 20, address);
    // In recovery mode the boot reply carries the fixed loader text in place of the router's
    // description.
    const std::string description =
        router.mode == "recovery" ? kLoaderDescription : router.description;
    PutText(r, 108, 32, router.module);
    // The description is the last text, so the unterminated fault lets it run from 140 to the
    // reply's last byte.
    if (faults.unterminated.count(Request::BootRequest))
        PutUnterminated(r, 140, description);
    else
        PutText(r, 140, 64, description);
    if (faults.overlong.count(Request::BootRequest)) r.resize(kOverlongBig, 0);
    return r;
}

std::vector<uint8_t> CrashReply(const RouterConfig& router, const DiscoveryFaults& faults) {
    std::vector<uint8_t> r = {0x00, 0x03, 0x00, 0x01};  // TFTP data, block 1
    const std::string magic = faults.badMagic ? "$quokka" : kQuokka;
    // Magic and module are cut together to 511 bytes so that, with the 4-byte header and a zero,
    // they fit 516: "$Quokka" and a 10-byte module make 17 bytes and a 22-byte reply once the zero
    // is added.
    const std::string identity = (magic + router.module).substr(0, kCrashReplyMax - 4 - 1);
    r.insert(r.end(), identity.begin(), identity.end());
    // An unterminated crash reply ends right after the identity, with no description.
    if (faults.unterminated.count(Request::Crash)) return r;  // ends inside the text
    r.push_back(0);
    // Room left for the description and its zero; a description is added only when at least 2
    // bytes remain, cut to room - 1. With 22 bytes used, 494 remain and up to 493 characters fit.
    const size_t room = kCrashReplyMax - r.size();
    if (room > 1) {
        const std::string more = router.description.substr(0, room - 1);
        r.insert(r.end(), more.begin(), more.end());
        r.push_back(0);
    }
    // Overlong pads with zeros to 600 bytes, beyond the 516-byte maximum.
    if (faults.overlong.count(Request::Crash)) r.resize(kOverlongBig, 0);
    return r;
}

}  // namespace

std::optional<Request> ClassifyRequest(DiscoveryPort port, Bytes d) {
    switch (port) {
        case DiscoveryPort::Discovery:
            // Port 9 requests are exact 4- and 3-byte patterns; anything longer or shorter is not
            // a request.
            if (Equals(d, {'Q', 'D', 0, 0})) return Request::Discovery;
            if (Equals(d, {'Q', 'Q', 0})) return Request::DefaultAddress;
            return std::nullopt;
        case DiscoveryPort::Boot:
            if (d.size() == kBootRequestSize && d[0] == 0xC0 && d[1] == 0x01 && d[2] == 0x01)
                return Request::BootRequest;
            return std::nullopt;
        case DiscoveryPort::Crash:
            if (Equals(d, {0, 1, 'V', 'N', 0, 'o', 'c', 't', 'e', 't', 0})) return Request::Crash;
            return std::nullopt;
    }
    return std::nullopt;
}

bool ModeAnswers(const std::string& mode, Request request) {
    // No mode answers a boot request by itself; only an answers list turns it on.
    if (request == Request::BootRequest) return false;
    const bool loader = mode == "recovery";
    // Recovery answers only the crash probe, every other mode only discovery and default: mode
    // "old" with Crash gives loader false against true, so false.
    return loader == (request == Request::Crash);
}

const char* RequestName(Request request) {
    switch (request) {
        case Request::Discovery:
            return "discovery";
        case Request::DefaultAddress:
            return "default";
        case Request::BootRequest:
            return "boot";
        case Request::Crash:
            return "crash";
    }
    return "?";
}

bool ParseRequests(const std::string& list, std::set<Request>* out) {
    const Request all[] = {Request::Discovery, Request::DefaultAddress, Request::BootRequest,
                           Request::Crash};
    std::set<Request> got;
    std::stringstream in(list);
    std::string item;
    // Each comma item must name a kind or be "all", which adds every kind; an empty item, as in
    // "boot,,crash", matches nothing and fails the whole list.
    while (std::getline(in, item, ',')) {
        bool known = false;
        for (Request r : all)
            if (item == RequestName(r) || item == "all") {
                got.insert(r);
                known = true;
            }
        if (!known) return false;
    }
    // An empty list is rejected, and nothing reaches `out` unless every item was known.
    if (got.empty()) return false;
    out->insert(got.begin(), got.end());
    return true;
}

std::optional<std::vector<uint8_t>> BuildReply(Request request, Bytes datagram,
                                               const RouterConfig& router, in_addr address,
                                               const DiscoveryFaults& faults) {
    // An answers list replaces the mode's choice entirely; silent then removes kinds even from
    // that list.
    const bool answers =
        faults.answers ? faults.answers->count(request) > 0 : ModeAnswers(router.mode, request);
    if (!answers || faults.silent.count(request)) return std::nullopt;
    switch (request) {
        case Request::Discovery:
        case Request::DefaultAddress:
            return PortNineReply(request, router, address, faults);
        case Request::BootRequest:
            return BootReply(datagram, router, address, faults);
        case Request::Crash:
            return CrashReply(router, faults);
    }
    return std::nullopt;
}

in_addr ReplySource(in_addr to, in_addr local, in_addr router) {
    // A request sent to this interface's own address is answered from that address; a broadcast,
    // or one sent to any other address, gets the router's address, or the interface's when the
    // router has none.
    if (to.s_addr != INADDR_ANY && to.s_addr == local.s_addr) return to;
    return router.s_addr != INADDR_ANY ? router : local;
}

}  // namespace fw::sim
