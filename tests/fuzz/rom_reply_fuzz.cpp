// The ROM read-back: the request goes out, and whatever the router sends
// (split across reads as the script says) lands in a file.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/get_rom.h"
#include "platform/recording_seams.h"
#include "tests/fuzz/loopback_peer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/fw-rom-fuzz-XXXXXX";
        if (mkdtemp(tmpl) == nullptr) std::abort();
        return std::string(tmpl);
    }();
    const std::string path = dir + "/rom.bin";
    fwfuzz::LoopbackPeer peer(
        fwfuzz::SplitScript(std::string_view(reinterpret_cast<const char*>(data), size)));
    fw::THttpTool client;
    fw::RecordingLog log;
    fw::RecordingStatus status;
    fw::RecordingProgress progress;
    const int32_t result =
        fw::GetRom(client, log, status, progress, "127.0.0.1", peer.port(), path, "admin", 0, 4096);
    if (result != 1 && result != -1) std::abort();
    unlink(path.c_str());
    unlink((path + ".BAK").c_str());
    return 0;
}
