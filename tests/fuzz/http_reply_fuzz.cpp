// The upgrade reply as the client reads it from its connection, split
// across reads as the script says, then judged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http/check_result.h"
#include "platform/recording_seams.h"
#include "tests/fuzz/loopback_peer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fwfuzz::LoopbackPeer peer(
        fwfuzz::SplitScript(std::string_view(reinterpret_cast<const char*>(data), size)));
    fw::HttpClient client;
    static const char kRequest[] = "POST /upgrade.cgi HTTP/1.1\r\n\r\n";
    if (client.SendRequest(kRequest, sizeof kRequest - 1, "127.0.0.1", peer.port()) != 1)
        std::abort();  // the peer always listens
    fw::RecordingLog log;
    fw::RecordingStatus status;
    const int32_t result = fw::CheckResult(client, log, status);
    if (result != 1 && result != -1) std::abort();
    return 0;
}
