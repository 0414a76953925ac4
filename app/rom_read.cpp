/*
 * Wraps GetRom as a transport job and maps its return value, or an exception, to a TransportResult
 * code.
 */
#include "app/rom_read.h"

#include <exception>

#include "http/get_rom.h"
#include "net/http_tool.h"

namespace fw {

TransportResult ReadRomOverHttp(const RomJob& job, const Report& report) {
    TransportResult result;
    THttpTool client;
    try {
        // Any negative return from GetRom becomes -1 and any other becomes 1. lastError is taken
        // from the client only when no exception was thrown.
        result.code = GetRom(client, report.log, report.status, report.progress, job.routerAddress,
                             job.port, job.outputPath, job.password,
                             static_cast<int32_t>(job.start), static_cast<int32_t>(job.length)) < 0
                          ? -1
                          : 1;
        result.lastError = client.LastError;
    } catch (const std::exception& e) {
        result.code = kRomReadAborted;
        result.lastError = e.what();
    }
    return result;
}

}  // namespace fw
