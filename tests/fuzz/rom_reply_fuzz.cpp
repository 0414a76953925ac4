// The ROM read-back: the request goes out, and whatever the router sends
// (split across reads as the script says) lands in a file.
#include <sys/stat.h>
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
    fw::RecordingLog log;
    fw::RecordingStatus status;
    fw::RecordingProgress progress;
    fw::RecordingDialogs dialogs;
    const fw::Report report{log, status, progress, dialogs, nullptr};
    fw::RomJob job;
    job.routerAddress = "127.0.0.1";
    job.password = "admin";
    job.start = 0;
    job.length = 4096;
    job.outputPath = path;
    job.port = peer.port();
    const fw::TransportResult result = fw::GetRom(job, report);
    // Nothing cancels the read: it ends in one of three ways.
    using fw::TransportStatus;
    if (result.status != TransportStatus::Ok && result.status != TransportStatus::ShortData &&
        result.status != TransportStatus::Failed)
        std::abort();
    // A file under the asked name only when every byte asked for came.
    struct stat st {};
    if (result.ok() != (stat(path.c_str(), &st) == 0 && st.st_size == 4096)) std::abort();
    unlink(path.c_str());
    unlink((path + ".BAK").c_str());
    unlink((path + ".partial").c_str());
    return 0;
}
