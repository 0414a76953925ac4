// --ftp: the router's FTP server.
#include "tools/routersim/options.h"

#include "tools/routersim/ftp/ftp_sim.h"

namespace fw::sim {
namespace {

// A component kind named "ftp". It gathers its settings into one FtpSimOptions and hands a copy to
// each FtpSim it creates.
class FtpKind : public ComponentKind {
  public:
    std::string name() const override { return "ftp"; }
    // The defaults shown match the FtpSimOptions initializers; rom-size's 1048576 is its 1u << 20.
    std::string help() const override {
        return "  --ftp-port=N                control port (default 21)\n"
               "  --ftp-greeting=K            multi|single|text|refuse|endless (default multi)\n"
               "  --ftp-user-reply=N          331 (ask for PASS, default) or 230\n"
               "  --ftp-refuse-login          answer every PASS 530\n"
               "  --ftp-stor-reply=N          first STOR reply (150; 550 or 553 refuse)\n"
               "  --ftp-stor-final=N          final STOR reply: 226, 429, 426, 451, 452, 552\n"
               "  --ftp-stor-final-shape=K    whole|split|bytes|lf|with150 (default whole)\n"
               "  --ftp-stor-reset-after=N    take N image bytes, then reset the connections\n"
               "  --ftp-retr-reply=N          first reply to a known RETR name (150)\n"
               "  --ftp-no-data               say 150, never open the data connection\n"
               "  --ftp-foreign-first         first connect to the data port from another\n"
               "                              address (--ftp-foreign-address, 127.0.0.2)\n"
               "  --ftp-silent                take the connection, never answer\n"
               "  --ftp-reply-delay=MS        wait before every reply\n"
               "  --ftp-rom-size=N            ROM size in bytes (default 1048576)\n"
               "  --ftp-retr-stall-after=N    send N ROM bytes, then stall\n"
               "  --ftp-retr-cut-after=N      send N ROM bytes, then close the data connection\n"
               "  --ftp-retr-final=N          final RETR reply (226; 426 and the like)\n"
               "  --ftp-retr-overrun          keep sending past the length asked\n"
               "  --ftp-quit-reply=N          reply to QUIT (221; 0 closes without a reply)\n"
               "  --ftp-idle-close=MS         close a logged-in connection idle this long\n";
    }
    // Applies one key to options_. On an unknown key or a bad value it returns false with a
    // message in *error and leaves the option as it was. Settings accumulate, so a key given twice
    // keeps its last value.
    bool option(const std::string& key, const std::string& value, std::string* error) override {
        long long n = 0;
        // Each numeric key goes through OptionNumber with its own inclusive bounds, which fills n;
        // a false result returns at once.
        auto number = [&](long long min, long long max) {
            return OptionNumber(value, min, max, &n, error);
        };
        FtpSimOptions& o = options_;
        if (key == "port") {
            // 0 is allowed: the simulator then binds any free port, which is read back through
            // FtpSim::port.
            if (!number(0, 65535)) return false;
            o.port = static_cast<uint16_t>(n);
        } else if (key == "greeting") {
            if (value != "multi" && value != "single" && value != "text" && value != "refuse" &&
                value != "endless") {
                *error = "expects multi, single, text, refuse or endless";
                return false;
            }
            o.greeting = value;
        } else if (key == "user-reply") {
            // Compared as whole strings, so only "230" and "331" pass; "0331" or " 230" is
            // refused.
            if (value != "230" && value != "331") {
                *error = "expects 230 or 331";
                return false;
            }
            o.userReply = value == "230" ? 230 : 331;
        } else if (key == "refuse-login") {
            // A flag: its value is not looked at, as with no-data, foreign-first and silent.
            o.refuseLogin = true;
        } else if (key == "stor-reply") {
            // Any code from 100 to 599 is taken; per the options, 553 or 550 refuse before any
            // data.
            if (!number(100, 599)) return false;
            o.storReply = static_cast<int>(n);
        } else if (key == "stor-final") {
            if (!number(100, 599)) return false;
            o.storFinal = static_cast<int>(n);
        } else if (key == "stor-final-shape") {
            if (value != "whole" && value != "split" && value != "bytes" && value != "lf" &&
                value != "with150") {
                *error = "expects whole, split, bytes, lf or with150";
                return false;
            }
            o.storFinalShape = value;
        } else if (key == "stor-reset-after") {
            // The upper bound 1ll << 32 fits the int64_t field, and the default -1 (none) cannot
            // be given here.
            if (!number(0, 1ll << 32)) return false;
            o.storResetAfter = n;
        } else if (key == "retr-reply") {
            if (!number(100, 599)) return false;
            o.retrReply = static_cast<int>(n);
        } else if (key == "no-data") {
            o.noDataConnection = true;
        } else if (key == "foreign-first") {
            o.foreignFirst = true;
        } else if (key == "foreign-address") {
            // Stored as given, without checking here.
            o.foreignAddress = value;
        } else if (key == "silent") {
            o.silent = true;
        } else if (key == "reply-delay") {
            // Up to 600000 ms, or ten minutes, before every reply.
            if (!number(0, 600000)) return false;
            o.replyDelay = std::chrono::milliseconds(n);
        } else if (key == "rom-size") {
            // 0 is accepted and gives an empty ROM.
            if (!number(0, 1ll << 32)) return false;
            o.romSize = static_cast<uint64_t>(n);
        } else if (key == "retr-stall-after") {
            if (!number(0, 1ll << 32)) return false;
            o.retrStallAfter = n;
        } else if (key == "retr-cut-after") {
            if (!number(0, 1ll << 32)) return false;
            o.retrCutAfter = n;
        } else if (key == "retr-final") {
            if (!number(100, 599)) return false;
            o.retrFinal = static_cast<int>(n);
        } else if (key == "retr-overrun") {
            // Unlike the other flags, the value is passed to OptionFlag first, and a failure there
            // ends the call with the field untouched.
            if (!OptionFlag(value, error)) return false;
            o.retrOverrun = true;
        } else if (key == "quit-reply") {
            // The range starts at 0 so that the setting that closes without a reply can be given.
            if (!number(0, 599)) return false;
            o.quitReply = static_cast<int>(n);
        } else if (key == "idle-close") {
            // 0 keeps the default, which never closes an idle connection.
            if (!number(0, 600000)) return false;
            o.idleClose = std::chrono::milliseconds(n);
        } else {
            *error = "unknown option";
            return false;
        }
        return true;
    }
    // options_ is copied into the new FtpSim's by-value parameter, so options given after this
    // call do not reach components already made.
    std::unique_ptr<Component> create(const RouterConfig& router) override {
        return std::make_unique<FtpSim>(router, options_);
    }

  private:
    FtpSimOptions options_;
};

// A namespace-scope object, so its constructor runs during static initialization, before main.
static Registration<FtpKind> r;

}  // namespace
}  // namespace fw::sim
