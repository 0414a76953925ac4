// The FTP client's control connection against a scripted server: the
// greeting and login, then a few commands, with the replies split across
// reads as the script says. Failures are the client's exceptions.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "ftp/orb_ftp.h"
#include "tests/fuzz/loopback_peer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fwfuzz::LoopbackPeer peer(
        fwfuzz::SplitScript(std::string_view(reinterpret_cast<const char*>(data), size)));
    fw::TOrbFTP ftp;
    ftp.Host = "127.0.0.1";
    ftp.Port = peer.port();
    ftp.UserID = "admin";
    ftp.Password = "admin";
    ftp.WaitLimit = std::chrono::milliseconds(2000);
    try {
        ftp.Connect();
        for (const char* command : {"TYPE I", "NOOP", "SITE X"}) {
            ftp.Transaction(command);
            if (ftp.ReplyNumber < 0) std::abort();
        }
        ftp.Disconnect();
    } catch (const std::exception&) {
        // refused, broken off or timed out: the caller's business
    }
    return 0;
}
