/*
 * Turns raw login-probe replies into text, then reads a status kind, a redirect's port text and
 * number, and the index page's CAS code from it; nothing keeps state.
 */
#include "http/login_reply.h"

#include <cstring>

namespace fw {

namespace {

bool Has(std::string_view text, std::string_view what) {
    return text.find(what) != std::string_view::npos;
}

}  // namespace

std::string_view LoginReplyText(const std::vector<uint8_t>& reply) {
    // The judging functions never see bytes after a zero byte.
    const void* zero = std::memchr(reply.data(), 0, reply.size());
    const size_t n =
        zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - reply.data()) : reply.size();
    return std::string_view(reinterpret_cast<const char*>(reply.data()), n);
}

LoginReplyKind JudgeLoginReply(std::string_view text) {
    // The checks run in this order, so a reply holding both 200 and 404 counts as Ok.
    if (Has(text, " 200 OK")) return LoginReplyKind::Ok;
    if (Has(text, "301 ")) return LoginReplyKind::Redirect;
    if (Has(text, " 400 ")) return LoginReplyKind::BadRequest;
    if (Has(text, " 404 ")) return LoginReplyKind::NotFound;
    if (Has(text, " 503 ")) return LoginReplyKind::Unavailable;
    return LoginReplyKind::Other;
}

std::optional<std::string> RedirectPortText(std::string_view reply) {
    for (size_t i = 0; i + 1 < reply.size(); ++i)
        if (reply[i] == ':' && reply[i + 1] >= '1' && reply[i + 1] <= '8') {
            const std::string_view rest = reply.substr(i + 1);
            // With "...:8080\r\n" this returns "8080"; a clock time earlier in the reply would
            // match first, and PortNumber refuses that text.
            return std::string(rest.substr(0, rest.find('\r')));
        }
    return std::nullopt;
}

std::optional<uint16_t> PortNumber(const std::string& text) {
    // Five digits at most keep value far from unsigned overflow, so "65536" is refused only by the
    // range check.
    if (text.empty() || text.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) return std::nullopt;
    return static_cast<uint16_t>(value);
}

std::optional<std::string> IndexCasCode(std::string_view text) {
    const size_t cas = text.find("<!--CAS");
    if (cas == std::string_view::npos) return std::nullopt;
    // Eight skips the seven tag characters and one separator; a code cut short by the end of the
    // text comes back shorter than four.
    const std::string_view after = cas + 8 <= text.size() ? text.substr(cas + 8) : "";
    return std::string(after.substr(0, 4));
}

}  // namespace fw
