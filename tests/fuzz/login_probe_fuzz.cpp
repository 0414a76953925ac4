// The login probe's judges of the login and index replies, driven through
// the real exchanges against a scripted peer on loopback (one connection
// per request; "$P" lets a redirect name the peer's port).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/login_probe.h"
#include "platform/recording_seams.h"
#include "tests/fuzz/loopback_peer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fwfuzz::LoopbackPeer peer(
        fwfuzz::SplitScript(std::string_view(reinterpret_cast<const char*>(data), size)));
    fw::RecordingLog log;
    uint16_t method = 2;
    const int32_t result = fw::ProbeLogin("admin", "127.0.0.1", method, log, peer.port());
    if (result > 65535 || (result < 0 && result != -10 && result != -11 && result != -12 &&
                           result != -20 && result != -21 && result != -22))
        std::abort();
    if (method != 2 && method != 3) std::abort();
    return 0;
}
