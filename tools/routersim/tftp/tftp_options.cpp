#include "tools/routersim/tftp/tftp_options.h"

#include "tools/routersim/options.h"

namespace fw::sim {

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
           "      Needs --mode=recovery. Files land in --record-dir under their remote names;\n"
           "      a read request for \"R!\" reboots the router out of recovery mode. With\n"
           "      --discovery on the same port, give --discovery first.\n";
}

bool ParseTftpOption(const std::string& key, const std::string& value, TftpSimOptions* o,
                     std::string* error) {
    long long n = 0;
    if (key == "port") {
        if (!OptionNumber(value, 0, 65535, &n, error)) return false;
        o->port = static_cast<uint16_t>(n);
    } else if (key == "error-after" || key == "drop-ack") {
        if (!OptionNumber(value, 0, 65535, &n, error)) return false;
        (key == "error-after" ? o->errorAfter : o->dropAck) = static_cast<int>(n);
    } else if (key == "fault-file") {
        if (!OptionNumber(value, 1, 1000000, &n, error)) return false;
        o->faultFile = static_cast<int>(n);
    } else if (key == "max-size") {
        if (!OptionNumber(value, 0, 1LL << 40, &n, error)) return false;
        o->maxSize = static_cast<uint64_t>(n);
    } else if (key == "duplicate-acks" || key == "stray-acks" || key == "silent") {
        if (!OptionFlag(value, error)) return false;
        (key == "duplicate-acks" ? o->duplicateAcks
         : key == "stray-acks"   ? o->strayAcks
                                 : o->silent) = true;
    } else {
        *error = "unknown option";
        return false;
    }
    return true;
}

}  // namespace fw::sim
