/*
 * Maps each probe kind to its destination port, its request datagram, its receive buffer size and
 * the check and texts taken from its reply. The functions share no state: the search calls
 * ProbePort and ProbeRequest to send, ReplySize to size its buffer and ParseReply on each datagram
 * it reads.
 */
#include "discovery/probes.h"

#include <cstring>

namespace fw {

uint16_t ProbePort(ProbeKind kind, const ProbePorts& ports) {
    switch (kind) {
        case ProbeKind::Discovery:
        case ProbeKind::DefaultAddress:
            return ports.discovery;
        case ProbeKind::BootRequest:
            return ports.bootServer;
        case ProbeKind::Crash:
            return ports.crash;
    }
    // Reached only when kind holds none of the listed enumerators.
    return 0;
}

std::vector<uint8_t> ProbeRequest(ProbeKind kind, const std::string& romId) {
    switch (kind) {
        case ProbeKind::Discovery:
            return {'Q', 'D', 0, 0};
        case ProbeKind::DefaultAddress:
            return {'Q', 'Q', 0};
        case ProbeKind::Crash:
            return {0, 1, 'V', 'N', 0, 'o', 'c', 't', 'e', 't', 0};
        case ProbeKind::BootRequest: {
            // The buffer starts all zero. Cutting the ROM ID to 15 characters keeps it one byte
            // short of the 16-byte field at offset 108, so the field ends in a zero byte.
            std::vector<uint8_t> r(548, 0);
            r[0] = 0xC0;
            r[1] = 0x01;
            r[2] = 0x01;
            PutFixedText(r, 108, 16, romId.substr(0, 15));
            return r;
        }
    }
    return {};
}

size_t ReplySize(ProbeKind kind) {
    switch (kind) {
        case ProbeKind::Discovery:
            return 68;
        case ProbeKind::BootRequest:
            return 548;
        case ProbeKind::Crash:
            return 516;
        case ProbeKind::DefaultAddress:
            return 64;
    }
    return 0;
}

std::optional<ProbeReply> ParseReply(ProbeKind kind, Bytes reply) {
    // A text runs to its zero byte or to the end of what arrived.
    auto text = [&](size_t offset) { return ReadFixedText(reply, offset, reply.size()); };
    switch (kind) {
        case ProbeKind::Discovery:
            // Every discovery datagram is accepted: the module text is read from offset 44 and the
            // description from offset 12.
            return ProbeReply{text(44), text(12)};
        case ProbeKind::BootRequest:
            // Accepted when byte 3 is 0x10 or byte 0 is 0xC1; the size checks keep a short reply
            // from being read out of range. The module text is read at 108, the same offset as the
            // request's ROM ID field.
            if ((reply.size() > 3 && reply[3] == 0x10) || (!reply.empty() && reply[0] == 0xC1))
                return ProbeReply{text(108), text(140)};
            return std::nullopt;
        case ProbeKind::Crash:
            // Fits guards the seven-byte comparison at offset 4. The module text starts at that
            // same offset, so it begins with the compared bytes.
            if (Fits(reply, 4, 7) && std::memcmp(reply.data() + 4, "$Quokka", 7) == 0)
                return ProbeReply{text(4), "unknown"};
            return std::nullopt;
        case ProbeKind::DefaultAddress:
            // Any reply is accepted, and its bytes are not read.
            return ProbeReply{"default IP", "unknown"};
    }
    return std::nullopt;
}

}  // namespace fw
