#include "engine/login_probe.h"

#include <optional>
#include <string_view>
#include <vector>

#include "http/login_reply.h"
#include "net/http_client.h"

namespace fw {

namespace {

// Fixed fields of the login query, as the routers' login script expects them.
constexpr const char* kPswd = "73%0R91%0C03+%33B%9J37%9V88%9Z65%4J9%7N3%18";
constexpr const char* kKey = "Q7K2D.W58R.LP3M.X9C4%B11%JNEV%K7@q%Hmax%T+52%U8z1%P";
constexpr const char* kHtm = "T4.2%#.k";
constexpr const char* kRetry = "rd=begin";

constexpr size_t kQueryStorage = 1024;
constexpr size_t kRequestStorage = 1460;

// One exchange on a fresh client: send, then read the reply into `reply`.
// 0, or the probe's result for a failure (already logged).
int32_t Exchange(const std::string& request, const std::string& ip, uint16_t port,
                 std::vector<uint8_t>& reply, LogPane& log, const char* what,
                 const char* receiveError, const NetLimits& limits) {
    HttpClient client(limits);
    if (client.SendRequest(request.data(), static_cast<uint16_t>(request.size()), ip, port) < 0) {
        log.append(std::string("send ") + what + " PKT error");
        log.append(client.LastError);
        return -12;
    }
    log.append(std::string("send ") + what + " PKT success");
    if (client.ReceiveToBuffer(reply) < 0) {
        log.append(receiveError);
        log.append(client.LastError);
        return -11;
    }
    return 0;
}

}  // namespace

const char kIndexRequest[] =
    "GET / HTTP/1.1\r\n"
    "Accept-Language: zh-tw\r\n"
    "Content-Type: application/x-www-form-urlencoded\r\n"
    "Accept-Encoding: gzip, deflate\r\n"
    "User-Agent: Mozilla/4.0 (Compatible; MSIE 5.0; Windows 98; DigExt)\r\n"
    "Connection: Keep-Alive\r\n"
    "\r\n";

std::string LoginRequest(const std::string& password, const std::string& extra) {
    const std::string query = std::string("RC=@D&ACCT=root&PSWD=") + kPswd + "&URL=" + password +
                              "&KEY=" + kKey + "&HTM=" + kHtm + "&" + extra;
    // The extra field stands on a line of its own; when it is empty the
    // header block ends right after the request line. Routers take it so.
    std::string request = "GET /cgi-bin/logi?" + query + " HTTP/1.1\r\n" + extra +
                          "\r\n"
                          "Accept-Language: zh-tw\r\n"
                          "Content-Type: application/x-www-form-urlencoded\r\n"
                          "Accept-Encoding: gzip, deflate\r\n"
                          "User-Agent: Mozilla/4.0 (Compatible; MSIE 5.0; Windows 98; "
                          "DigExt)\r\n"
                          "Connection: Keep-Alive\r\n"
                          "\r\n";
    if (query.size() >= kQueryStorage || request.size() >= kRequestStorage) return {};
    return request;
}

namespace {

// The login request, again without the extra field when the router has no
// such CGI, and after each redirect: 0 with the port the router ended on and
// whether its reply held an alert, or the failure.
int32_t SendLogin(const std::string& password, const std::string& ip, uint16_t& port, bool& alert,
                  std::vector<uint8_t>& reply, LogPane& log, const NetLimits& limits) {
    std::string extra;
    std::string request = LoginRequest(password, extra);
    int redirects = 0;
    for (;;) {
        if (int32_t r = Exchange(request, ip, port, reply, log, "login",
                                 "receive response error in send login PKT", limits);
            r < 0)
            return r;
        const std::string_view text = LoginReplyText(reply);
        const LoginReplyKind kind = JudgeLoginReply(text);
        if (kind == LoginReplyKind::Ok) {
            alert = text.find("alert") != std::string_view::npos;
            return 0;
        }
        if (kind == LoginReplyKind::Redirect) {
            const std::optional<std::string> portText = RedirectPortText(text);
            if (!portText) return 0;
            const std::optional<uint16_t> newPort = PortNumber(*portText);
            if (!newPort) {
                log.append("Invalid login port number : " + *portText);
                return -20;
            }
            if (++redirects > kMaxLoginRedirects) {
                log.append("Too many redirects in send login");
                return -20;
            }
            port = *newPort;
            log.append("Resend login pkt in port : " + *portText);
        } else if (kind == LoginReplyKind::BadRequest) {
            log.append("Bad request in send login");
            return 0;
        } else if (kind == LoginReplyKind::NotFound) {
            if (extra == kRetry) {
                log.append("NO CGI Found in send login");
                return -22;
            }
            log.append("NO CGI Found, and test again");
            extra = kRetry;
            request = LoginRequest(password, extra);
        } else if (kind == LoginReplyKind::Unavailable) {
            log.append("Upgrade Not Complete at last time in send login");
            return 0;
        } else {
            log.append("Receive login PKT error in send login");
            return -11;
        }
    }
}

// The index page after the login: 0 when it may hold the verdict, or the
// failure.
int32_t GetIndex(const std::string& ip, uint16_t port, std::vector<uint8_t>& reply, LogPane& log,
                 const NetLimits& limits) {
    if (int32_t r = Exchange(kIndexRequest, ip, port, reply, log, "index",
                             "receive response error in send index", limits);
        r < 0)
        return r;
    switch (JudgeLoginReply(LoginReplyText(reply))) {
        case LoginReplyKind::Ok:
            return 0;
        case LoginReplyKind::Redirect:
            log.append("unexpect port number error in send get_index PKT");
            return -20;
        case LoginReplyKind::BadRequest:
            log.append("Bad request in send get index");
            return -21;
        case LoginReplyKind::NotFound:
            log.append("NO CGI Found in send get index");
            return -22;
        case LoginReplyKind::Unavailable:
            log.append("Upgrade Not Complete at last time in send get index");
            return 0;
        case LoginReplyKind::Other:
            break;
    }
    log.append("Receive login PKT error in send get index");
    return -11;
}

// New firmware says in the index whether the password was taken; old
// firmware answered the login with an alert when it was not.
int32_t Verdict(std::string_view index, bool alert, uint16_t port, uint16_t& upgradeMethod,
                LogPane& log) {
    if (const std::optional<std::string> cas = IndexCasCode(index)) {
        const std::string& code = *cas;
        if (code == kCasPasswordRefused) {
            log.append("Login password error in New version");
            return -10;
        }
        if (code == kCasPasswordTaken) {
            log.append("Login password correct in New version");
            return port;
        }
        log.append("unknow error code : " + code);
        return -11;
    }
    if (upgradeMethod == 133) {
        log.append("FTP Mode upgrade fail last time...");
        log.append("Try to use HTTP Mode to upgrade ");
        upgradeMethod = 2;
    } else {
        upgradeMethod = 3;
    }
    log.append("Old version detect");
    if (alert) {
        log.append("Login password error in Old version");
        return -10;
    }
    log.append("Login password correct in Old version");
    return port;
}

}  // namespace

int32_t ProbeLogin(const std::string& password, const std::string& ip, uint16_t& upgradeMethod,
                   LogPane& log, uint16_t port, const NetLimits& limits) {
    // The password goes into the request as typed; a line break or a zero
    // byte would cut the request short or forge header lines.
    if (password.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
        log.append("Login password holds a line break or zero character, not sent");
        return -10;
    }
    if (LoginRequest(password, "").empty() || LoginRequest(password, kRetry).empty()) {
        log.append("Login password too long, not sent");
        return -10;
    }
    std::vector<uint8_t> reply(kLoginReplyStorage);
    bool alert = false;
    if (int32_t r = SendLogin(password, ip, port, alert, reply, log, limits); r < 0) return r;
    if (int32_t r = GetIndex(ip, port, reply, log, limits); r < 0) return r;
    return Verdict(LoginReplyText(reply), alert, port, upgradeMethod, log);
}

}  // namespace fw
