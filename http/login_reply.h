// Judging the router's replies to the login probe: the status of a reply,
// the port of a redirect, and the code the index page carries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

// The reply up to its first zero byte.
std::string_view LoginReplyText(const std::vector<uint8_t>& reply);

enum class LoginReplyKind { Ok, Redirect, BadRequest, NotFound, Unavailable, Other };
// By the first status found in the order 200, 301, 400, 404, 503.
LoginReplyKind JudgeLoginReply(std::string_view reply);

// The port text of a redirect: from the first colon followed by 1-8 to the
// next carriage return. Nothing when there is no such colon.
std::optional<std::string> RedirectPortText(std::string_view reply);

// A plain decimal port number; anything else (a time of day, a path behind
// the digits, a number past 65535) is refused.
std::optional<uint16_t> PortNumber(const std::string& text);

// The four characters after "<!--CAS" and one more, as new firmware marks
// its index page; nothing on old firmware.
std::optional<std::string> IndexCasCode(std::string_view reply);
inline constexpr const char* kCasPasswordRefused = "0003";
inline constexpr const char* kCasPasswordTaken = "8003";

}  // namespace fw
