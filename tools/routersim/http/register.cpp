// --http: the router's web server.
#include "tools/routersim/options.h"

#include "tools/routersim/http/http_sim.h"

namespace fw::sim {
namespace {

// Collects every "--http-<key>" value into one HttpSimOptions and gives each HttpSim it creates a
// copy of them. main strips the "http-" prefix, so keys arrive here as "port", "redirect",
// "upg-reply" and so on.
class HttpKind : public ComponentKind {
  public:
    // main matches this name in two ways: "--http" alone enables the component, and "--http-"
    // starts each of its options.
    std::string name() const override { return "http"; }
    std::string help() const override {
        return "  --http-port=N               web port (default 80)\n"
               "  --http-redirect=N           answer logins 301 to port N (also served)\n"
               "  --http-redirect-date        put a Date header before the Location\n"
               "  --http-redirect-loop        answer every login 301 to the web port itself\n"
               "  --http-login-404=N          answer the first N logins 404\n"
               "  --http-login-503            answer logins 503\n"
               "  --http-login-reply-bytes=N  pad the login reply to N bytes\n"
               "  --http-login-trickle=MS     send the login reply one byte every MS ms\n"
               "  --http-index-status=N       answer the index page with status N\n"
               "  --http-index-code=C         force the index page's CAS code\n"
               "  --http-upg-reply=K          cas|alert|ok|large|close|hang|quote500|\n"
               "                              301|400|404|501|503\n"
               "  --http-upg-code=C           the upgrade verdict code (default 8000)\n"
               "  --http-upg-separator=S      colon|blank between the tag and the code\n"
               "  --http-upg-alert=TEXT       the alert text (default \"Wrong file\")\n"
               "  --http-upg-reply-bytes=N    size of the large reply (default 1464)\n"
               "  --http-upg-stall            stop reading after the upload's head\n"
               "  --http-upg-pace=MS          take the upload 4096 bytes every MS ms\n"
               "  --http-rom-size=N           ROM size in bytes, at most 1 GiB (default 1048576)\n"
               "  --http-rom-reset-after=N    send N ROM bytes, then reset the connection\n"
               "  --http-rom-stall            answer a ROM request with silence\n"
               "  --http-rom-urgent           answer a ROM request with one urgent byte\n"
               "  --http-rom-endless          go on sending past the range asked for\n"
               "  --http-rom-trickle=MS       send the range one byte every MS ms\n";
    }
    // `value` is the text after the first '=', or empty when there is none. On false the stored
    // options keep what they had, and a key given twice keeps its last value. The flag keys set
    // their field whatever value follows them.
    bool option(const std::string& key, const std::string& value, std::string* error) override {
        long long n = 0;
        // OptionNumber writes `n` only when the whole value is a decimal in range, and otherwise
        // sets `error`; for example "--http-port=70000" fails with "expects a number from 0 to
        // 65535".
        auto number = [&](long long min, long long max) {
            return OptionNumber(value, min, max, &n, error);
        };
        // A reference, so each branch writes straight into the options that create later copies.
        HttpSimOptions& o = options_;
        if (key == "port") {
            if (!number(0, 65535)) return false;
            o.port = static_cast<uint16_t>(n);
        } else if (key == "redirect") {
            if (!number(0, 65535)) return false;
            // 0 asks for any free port; the default -1 (no redirect) cannot be given here.
            o.redirectPort = static_cast<int>(n);
        } else if (key == "redirect-loop") {
            o.redirectLoop = true;
        } else if (key == "redirect-date") {
            o.redirectDate = true;
        } else if (key == "login-404") {
            if (!number(0, 1000)) return false;
            o.login404 = static_cast<int>(n);
        } else if (key == "login-503") {
            o.login503 = true;
        } else if (key == "login-reply-bytes") {
            // 1 << 24 caps the padding at 16777216 bytes.
            if (!number(0, 1 << 24)) return false;
            o.loginReplyBytes = static_cast<size_t>(n);
        } else if (key == "login-trickle") {
            if (!number(0, 60000)) return false;
            o.loginTrickleMs = static_cast<int>(n);
        } else if (key == "index-status") {
            if (!number(100, 599)) return false;
            o.indexStatus = static_cast<int>(n);
        } else if (key == "index-code") {
            // Taken verbatim; an empty value leaves the code chosen by the password.
            o.indexCode = value;
        } else if (key == "upg-reply") {
            static const char* kKinds[] = {"cas",      "alert", "ok",  "large", "close", "hang",
                                           "quote500", "301",   "400", "404",   "501",   "503"};
            bool known = false;
            // Only an exact match with one of the twelve names passes; the name itself is stored
            // and HttpSim interprets it.
            for (const char* k : kKinds) known = known || value == k;
            if (!known) {
                *error = "unknown reply kind " + value;
                return false;
            }
            o.upgReply = value;
        } else if (key == "upg-code") {
            o.upgCode = value;
        } else if (key == "upg-separator") {
            if (value != "colon" && value != "blank") {
                *error = "expects colon or blank";
                return false;
            }
            // The words stand for the separator characters: "colon" gives ':' and "blank" gives '
            // '.
            o.upgSeparator = value == "colon" ? ':' : ' ';
        } else if (key == "upg-alert") {
            o.upgAlert = value;
        } else if (key == "upg-reply-bytes") {
            if (!number(0, 1 << 24)) return false;
            o.upgReplyBytes = static_cast<size_t>(n);
        } else if (key == "upg-stall") {
            o.upgStall = true;
        } else if (key == "rom-size") {
            // 1ll << 30 is 1073741824, the "1 GiB" limit the help text gives.
            if (!number(0, 1ll << 30)) return false;
            o.romSize = static_cast<uint64_t>(n);
        } else if (key == "rom-reset-after") {
            if (!number(0, 1ll << 32)) return false;
            // 0 resets before the first ROM byte; the default -1, which turns the reset off,
            // cannot be given here.
            o.romResetAfter = n;
        } else if (key == "rom-stall") {
            o.romStall = true;
        } else if (key == "rom-urgent") {
            o.romUrgent = true;
        } else if (key == "rom-endless") {
            o.romEndless = true;
        } else if (key == "upg-pace") {
            if (!number(0, 60000)) return false;
            o.upgPaceMs = static_cast<int>(n);
        } else if (key == "rom-trickle") {
            if (!number(0, 60000)) return false;
            o.romTrickleMs = static_cast<int>(n);
        } else {
            *error = "unknown option";
            return false;
        }
        return true;
    }
    // main calls this only after the whole command line is read, so options given after "--http"
    // still reach the server.
    std::unique_ptr<Component> create(const RouterConfig& router) override {
        return std::make_unique<HttpSim>(router, options_);
    }

  private:
    // Accumulated across every option call and copied whole into each created server.
    HttpSimOptions options_;
};

// A namespace-scope object, constructed during static initialization, before main reads any
// option.
static Registration<HttpKind> r;

}  // namespace
}  // namespace fw::sim
