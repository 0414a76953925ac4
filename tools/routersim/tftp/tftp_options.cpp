/*
 * Turns the text of each "--tftp-<key>=<value>" option into fields of TftpSimOptions and supplies
 * the matching --help text. Whole numbers go through OptionNumber with a range for each key. Rates
 * go through Percent, and the loss-at list through LossPattern. Each call changes only the fields
 * its key names, so options given one after another build up a single TftpSimOptions.
 */
#include "tools/routersim/tftp/tftp_options.h"

#include <algorithm>
#include <cstdlib>
#include <set>

#include "tools/routersim/options.h"

namespace fw::sim {

namespace {

// strtod must use up the whole text. "12.5" passes, but "12%" fails because `end` stops on '%'.
// Writing the range test as !(v >= 0 && v <= 100) also rejects NaN.
bool Percent(const std::string& value, double* out, std::string* error) {
    char* end = nullptr;
    const double v = std::strtod(value.c_str(), &end);
    if (value.empty() || *end != '\0' || !(v >= 0 && v <= 100)) {
        *error = "expects a percentage from 0 to 100";
        return false;
    }
    *out = v;
    return true;
}

// Splits on commas and range-checks each piece. Numbers are added to the set already there, so
// repeated --tftp-loss-at options add up. A bad piece fails only after the pieces before it are
// inserted. Tracing "3,7": the first piece is "3" (comma at 1, at becomes 2), the second is "7"
// (comma capped at size 3, at becomes 4), and the loop ends. With `<=`, a trailing comma or an
// empty value still yields one empty piece for OptionNumber to judge.
bool LossPattern(const std::string& value, std::set<uint32_t>* out, std::string* error) {
    size_t at = 0;
    while (at <= value.size()) {
        const size_t comma = std::min(value.find(',', at), value.size());
        long long n = 0;
        if (!OptionNumber(value.substr(at, comma - at), 1, 1LL << 32, &n, error)) return false;
        out->insert(static_cast<uint32_t>(n));
        at = comma + 1;
    }
    return true;
}

}  // namespace

// The text is returned as one string, with one line per option and the notes at the end.
std::string TftpHelp() {
    return "  --tftp-port=N                 the boot loader's TFTP port (default 69)\n"
           "  --tftp-error-after=K          answer DATA block K with ERROR instead of its ACK\n"
           "                                (0: the write request)\n"
           "  --tftp-drop-ack=K             never send the ACK of block K (0: of the request)\n"
           "  --tftp-duplicate-acks         send every ACK twice\n"
           "  --tftp-stray-acks             send an ACK of a block not yet sent before each ACK\n"
           "  --tftp-silent                 record write requests, answer nothing\n"
           "  --tftp-fault-file=N           the faults hit only the N-th write request\n"
           "  --tftp-max-size=BYTES         refuse a file past this size (default 64 MiB)\n"
           "  --tftp-options=MODE           options in a write request: ignore (ACK 0, the\n"
           "                                default), grant (OACK), refuse (ERROR 8)\n"
           "  --tftp-max-blksize=N          grant a block size of at most N\n"
           "  --tftp-max-windowsize=N       grant a window of at most N blocks\n"
           "  --tftp-loss=PCT               lose PCT percent of the DATA that arrives\n"
           "  --tftp-loss-at=N[,N...]       lose the N-th DATA datagram of each transfer\n"
           "  --tftp-ack-loss=PCT           lose PCT percent of the answers sent\n"
           "  --tftp-duplicate=PCT          send PCT percent of the answers twice\n"
           "  --tftp-delay=MS               send every answer MS milliseconds late\n"
           "  --tftp-seed=N                 the seed of the losses and duplicates (default 1)\n"
           "  --tftp-data-times             log every DATA taken and ACK sent with its time\n"
           "                                (microseconds since the epoch) in tftp-data.log\n"
           "      Needs --mode=recovery. Files land in --record-dir under their remote names;\n"
           "      a read request for \"R!\" reboots the router out of recovery mode. With\n"
           "      --discovery on the same port, give --discovery first.\n";
}

// Keys are matched in this order. Fields are assigned only after their value passes its check, so
// a rejected value leaves `o` as it was. The one exception is loss-at, which may already have
// inserted part of its list.
bool ParseTftpOption(const std::string& key, const std::string& value, TftpSimOptions* o,
                     std::string* error) {
    long long n = 0;
    if (key == "port") {
        if (!OptionNumber(value, 0, 65535, &n, error)) return false;
        o->port = static_cast<uint16_t>(n);
    } else if (key == "error-after" || key == "drop-ack") {
        // error-after and drop-ack hold block numbers, so both share the 16-bit range; 0 stands
        // for the write request itself.
        if (!OptionNumber(value, 0, 65535, &n, error)) return false;
        (key == "error-after" ? o->errorAfter : o->dropAck) = static_cast<int>(n);
    } else if (key == "fault-file") {
        if (!OptionNumber(value, 1, 1000000, &n, error)) return false;
        o->faultFile = static_cast<int>(n);
    } else if (key == "max-size") {
        if (!OptionNumber(value, 0, 1LL << 40, &n, error)) return false;
        o->maxSize = static_cast<uint64_t>(n);
    } else if (key == "duplicate-acks" || key == "stray-acks" || key == "silent" ||
               key == "data-times") {
        // The flag is only ever turned on: OptionFlag judges the value, and no value sets the flag
        // back to false.
        if (!OptionFlag(value, error)) return false;
        (key == "duplicate-acks" ? o->duplicateAcks
         : key == "stray-acks"   ? o->strayAcks
         : key == "silent"       ? o->silent
                                 : o->dataTimes) = true;
    } else if (key == "options") {
        using M = TftpSimOptions::Options;
        if (value != "ignore" && value != "grant" && value != "refuse") {
            *error = "expects ignore, grant or refuse";
            return false;
        }
        // Anything other than grant or refuse, meaning ignore, maps to Ignore.
        o->options = value == "grant" ? M::Grant : value == "refuse" ? M::Refuse : M::Ignore;
    } else if (key == "max-blksize" || key == "max-windowsize") {
        if (!OptionNumber(value, 1, 65535, &n, error)) return false;
        (key == "max-blksize" ? o->maxBlockSize : o->maxWindowSize) = static_cast<uint32_t>(n);
    } else if (key == "loss" || key == "ack-loss" || key == "duplicate") {
        // All three rates share one pointer, so a single Percent call fills the right field of the
        // link options.
        double* share = key == "loss"       ? &o->link.dataLoss
                        : key == "ack-loss" ? &o->link.ackLoss
                                            : &o->link.duplicate;
        if (!Percent(value, share, error)) return false;
    } else if (key == "loss-at") {
        // Returns right away, because LossPattern has already set `error` on failure.
        return LossPattern(value, &o->link.lossAt, error);
    } else if (key == "delay") {
        // The delay is limited to 10 seconds.
        if (!OptionNumber(value, 0, 10000, &n, error)) return false;
        o->link.delayMs = static_cast<int>(n);
    } else if (key == "seed") {
        if (!OptionNumber(value, 0, 1LL << 62, &n, error)) return false;
        o->link.seed = static_cast<uint64_t>(n);
    } else {
        *error = "unknown option";
        return false;
    }
    return true;
}

}  // namespace fw::sim
