/*
 * Describes and parses the discovery simulator's command-line options, where `key` is the part
 * after "--discovery-". DiscoveryHelp returns the help text; ParseDiscoveryOption maps one key and
 * value onto DiscoverySimOptions, using OptionNumber and OptionFlag for numbers and flags and
 * ParseRequests for lists of request kinds. Anything it does not know fails with a message.
 * Options apply one at a time onto the same struct, so repeating a key either overwrites a field
 * or, for the list options other than answers, adds to a set.
 */
#include "tools/routersim/discovery/discovery_options.h"

#include "tools/routersim/options.h"

namespace fw::sim {

// The defaults this text states are written into it, not taken from the options struct.
std::string DiscoveryHelp() {
    return "  --discovery-port=N            discovery and default-address port (default 9)\n"
           "  --discovery-boot-port=N       boot-request port (default 67)\n"
           "  --discovery-crash-port=N      crash-probe port, recovery mode (default 69)\n"
           "  --discovery-any               listen on 0.0.0.0 so broadcasts arrive (what the\n"
           "                                lab uses); a reply leaves from the address asked,\n"
           "                                or from --address for a broadcast\n"
           "  --discovery-answers=KINDS     answer exactly these requests, in place of\n"
           "                                what the router's mode answers\n"
           "  --discovery-silent=KINDS      do not answer these requests\n"
           "  --discovery-unterminated=KINDS  the reply's last text runs to its end, no zero\n"
           "  --discovery-long=KINDS        replies longer than the search reads (100 bytes\n"
           "                                on port 9, 600 on ports 67 and 69)\n"
           "  --discovery-long-first=KINDS  an overlong reply, then 50 ms later the normal one\n"
           "  --discovery-bad-magic         crash reply says \"$quokka\", not \"$Quokka\"\n"
           "  --discovery-boot-marker=M     boot reply marks: both (0xC1 and 0x10), c1, 10,\n"
           "                                none (default both)\n"
           "  --discovery-delay=MS          every reply leaves MS milliseconds late\n"
           "  --discovery-jitter=MS         and each one a random 0 to MS milliseconds later\n"
           "                                still, as a boot loader busy between polls\n"
           "  --discovery-first-unanswered=KINDS  the first such request from each address\n"
           "                                goes unanswered, as a loader that drops what it\n"
           "                                had to look the sender up for; later ones are\n"
           "                                answered\n"
           "      KINDS: discovery, default, boot, crash or all, separated by commas.\n"
           "      As real ones do, normal and old routers answer discovery and default (not\n"
           "      boot: --discovery-answers=boot makes one that answers the boot request\n"
           "      instead); a router in recovery mode answers crash alone. With\n"
           "      --record-dir, each request is noted in DIR/discovery.log, and with\n"
           "      the monotonic clock's milliseconds in DIR/discovery-clock.log.\n";
}

bool ParseDiscoveryOption(const std::string& key, const std::string& value, DiscoverySimOptions* o,
                          std::string* error) {
    long long n = 0;
    // The three ports share one range check, 0 to 65535, and a reference then picks the field:
    // --discovery-boot-port=6767 stores 6767 in bootPort.
    if (key == "port" || key == "boot-port" || key == "crash-port") {
        if (!OptionNumber(value, 0, 65535, &n, error)) return false;
        uint16_t& port = key == "port" ? o->port : key == "boot-port" ? o->bootPort : o->crashPort;
        port = static_cast<uint16_t>(n);
    } else if (key == "any") {
        // OptionFlag decides whether the value is acceptable for a flag; this code only ever sets
        // the flag to true.
        if (!OptionFlag(value, error)) return false;
        o->any = true;
    } else if (key == "answers") {
        // Parsed into a fresh set that is then assigned, so a repeated --discovery-answers
        // replaces the earlier list and a bad list leaves the earlier one in place.
        std::set<Request> set;
        if (!ParseRequests(value, &set)) {
            *error = "expects discovery, default, boot, crash or all, separated by commas";
            return false;
        }
        o->faults.answers = set;
    } else if (key == "silent" || key == "unterminated" || key == "long" || key == "long-first" ||
               key == "first-unanswered") {
        // These lists are parsed straight into their target set; ParseRequests inserts only after
        // the whole list parsed, so a bad list changes nothing, and a repeated option adds to what
        // is there. firstUnanswered is a field of the options themselves, not of the faults, and
        // DiscoverySim::Handle applies it.
        std::set<Request>& set = key == "silent"         ? o->faults.silent
                                 : key == "unterminated" ? o->faults.unterminated
                                 : key == "long"         ? o->faults.overlong
                                 : key == "long-first"   ? o->faults.overlongFirst
                                                         : o->firstUnanswered;
        if (!ParseRequests(value, &set)) {
            *error = "expects discovery, default, boot, crash or all, separated by commas";
            return false;
        }
    } else if (key == "bad-magic") {
        if (!OptionFlag(value, error)) return false;
        o->faults.badMagic = true;
    } else if (key == "boot-marker") {
        // Only these four spellings are accepted; BootReply compares against the same strings to
        // choose its marker bytes.
        if (value != "both" && value != "c1" && value != "10" && value != "none") {
            *error = "expects both, c1, 10 or none";
            return false;
        }
        o->faults.bootMarker = value;
    } else if (key == "delay") {
        // Delay and jitter are each capped at 60000 ms and add up per reply: delay 100 with jitter
        // 50 sends each reply 100 to 150 ms late.
        if (!OptionNumber(value, 0, 60000, &n, error)) return false;
        o->delayMs = static_cast<int>(n);
    } else if (key == "jitter") {
        if (!OptionNumber(value, 0, 60000, &n, error)) return false;
        o->jitterMs = static_cast<int>(n);
    } else {
        *error = "unknown option";
        return false;
    }
    return true;
}

}  // namespace fw::sim
