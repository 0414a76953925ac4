// The router login probe run before an HTTP upgrade: does the router take
// the password, on which port does its web server answer, and is its
// firmware old (which turns the run into an FTP upgrade) or new?
#pragma once

#include <cstdint>
#include <string>

#include "net/tcp_session.h"
#include "platform/ui_seams.h"

namespace fw {

inline constexpr uint16_t kWebPort = 80;
// The reply storage: a longer reply is a receive failure.
inline constexpr int32_t kLoginReplyStorage = 35160;
// Redirects followed before the probe gives up on a router that keeps
// sending it elsewhere.
inline constexpr int kMaxLoginRedirects = 8;

// The waits of each login exchange: the window is frozen while the probe
// runs, so a reply that trickles in must end too, not only a silent one.
inline NetLimits LoginLimits() {
    NetLimits limits;
    limits.total = std::chrono::seconds(60);
    return limits;
}

// The login request with the extra field "" or "rd=begin". Empty when the
// password does not fit the request.
std::string LoginRequest(const std::string& password, const std::string& extra);
extern const char kIndexRequest[];

// The web port to use (0-65535), or -10 password refused, -11 no usable
// reply, -12 the request could not be sent, -20 bad redirect, -21 bad
// request, -22 no login script. Every step is written to `log`.
// `upgradeMethod` becomes 3 (FTP) when old firmware answers, or 2 when it
// was 133 (HTTP after a failed FTP attempt stays HTTP).
int32_t ProbeLogin(const std::string& password, const std::string& ip, uint16_t& upgradeMethod,
                   LogPane& log, uint16_t port = kWebPort, const NetLimits& limits = LoginLimits());

}  // namespace fw
