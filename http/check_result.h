// Reading and judging the router's answer to the upgrade POST.
#pragma once

#include <cstdint>

#include "net/http_client.h"
#include "platform/ui_seams.h"

namespace fw {

// The reply buffer: at most 1463 bytes of reply are accepted.
inline constexpr int32_t kUpgradeReplyBuffer = 1465;

// 1 when the router reported success, -1 otherwise, with the client's
// LastError, the log and the status text set as the verdict says.
int32_t CheckResult(HttpClient& client, LogPane& log, StatusLine& status);

}  // namespace fw
