// The four search probes: their request bytes, ports and reply sizes, and
// what a reply to each tells about the router that sent it. Pure code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/byte_order.h"

namespace fw {

enum class ProbeKind { Discovery, BootRequest, Crash, DefaultAddress };

inline constexpr const char* kBroadcastAddress = "255.255.255.255";

// Well-known ports; a search can be told others (tests on loopback).
struct ProbePorts {
    uint16_t discovery = 9;    // discovery and default-address probes
    uint16_t bootServer = 67;  // boot-request probe
    uint16_t bootClient = 68;  // local port of the boot-request probe
    uint16_t crash = 69;       // crash probe (a TFTP read request)
};

uint16_t ProbePort(ProbeKind kind, const ProbePorts& ports);

// The request datagram. `romId` goes into the boot request (at most 15
// characters are sent; the field always ends with a zero byte).
std::vector<uint8_t> ProbeRequest(ProbeKind kind, const std::string& romId);

// Receive buffer size per probe: a longer reply ends the probe's reading.
size_t ReplySize(ProbeKind kind);

struct ProbeReply {
    std::string Module;
    std::string Description;
};

// What a reply says, or nothing when the reply is not one the probe accepts.
// Texts end at their zero byte or at the end of what arrived.
std::optional<ProbeReply> ParseReply(ProbeKind kind, Bytes reply);

}  // namespace fw
