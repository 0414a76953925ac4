/*
 * Receives the router's upgrade reply into a zeroed fixed buffer and judges its text. The
 * verdict's log line, error text, optional status and result are then copied onto the caller's
 * objects.
 */
#include "http/check_result.h"

#include <array>

#include "http/upgrade_verdict.h"

namespace fw {

int32_t CheckResult(HttpClient& client, LogPane& log, StatusLine& status) {
    std::array<uint8_t, kUpgradeReplyBuffer> reply{};
    // On a failed receive, nothing is judged and the failure texts are set here instead.
    if (client.ReceiveToBuffer(reply) < 0) {
        log.append("receive response error");
        client.LastError = "receive response error in upgrade";
        status.setText("Upgrade Failure");
        return -1;
    }
    const UpgradeVerdict v = JudgeUpgradeReply(ReplyText(reply.data(), reply.size()));
    log.append(v.logLine);
    client.LastError = v.lastError;
    if (v.status) status.setText(*v.status);
    return v.result;
}

}  // namespace fw
