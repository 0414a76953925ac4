// Reading a range of the router's ROM back into a local file over the web
// port: the 33-byte request, then every byte until the router closes.
#pragma once

#include <cstdint>
#include <string>

#include "net/http_tool.h"
#include "platform/ui_seams.h"

namespace fw {

// 1 on success, -1 on failure; the client's LastError holds the text. An
// existing file at `path` is first renamed to path + ".BAK".
int32_t GetRom(THttpTool& client, LogPane& log, StatusLine& status, ProgressBar& progress,
               const std::string& ip, uint16_t port, const std::string& path,
               const std::string& password, int32_t start, int32_t count);

}  // namespace fw
