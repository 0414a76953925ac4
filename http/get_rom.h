// Reading a range of the router's ROM back into a local file over the web
// port: the 33-byte request, then the bytes asked for as the router sends
// them, until it closes.
#pragma once

#include <chrono>
#include <cstdint>

#include "net/tcp_session.h"
#include "transport/transport_job.h"

namespace fw {

// The waits of a ROM read of `length` bytes: the usual silence bound, and a
// whole-read bound that grows with the length (a minute, plus a second for
// every 32 KiB), so a router that trickles bytes cannot hold the run forever.
NetLimits RomReadLimits(uint32_t length);

// Reads job.length bytes from job.start into job.outputPath. The data is
// written beside the path and renamed into place only when every byte asked
// for arrived (an existing regular file is first renamed to path + ".BAK").
// Ends Ok, ShortData when the router sent fewer bytes than asked, Cancelled,
// or Failed; lastError holds the text, which is also logged.
TransportResult GetRom(const RomJob& job, const Report& report);
TransportResult GetRom(const RomJob& job, const Report& report, const NetLimits& limits);

}  // namespace fw
