// The HTTP ROM read as a job: where the run calls the ROM read-back.
#pragma once

#include "package/transport_job.h"

namespace fw {

// The read ended on an exception (its text in lastError): logged, no box.
inline constexpr int32_t kRomReadAborted = -5;

// Runs on the HTTP worker. Code 1, -1 (lastError says why) or kRomReadAborted.
TransportResult ReadRomOverHttp(const RomJob& job, const Report& report);

}  // namespace fw
