// A reply to one of the search probes: the first byte picks the probe.
#include <cstdint>
#include <cstdlib>

#include "discovery/probes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const fw::ProbeKind kKinds[] = {fw::ProbeKind::Discovery, fw::ProbeKind::BootRequest,
                                           fw::ProbeKind::Crash, fw::ProbeKind::DefaultAddress};
    const fw::ProbeKind kind = kKinds[data[0] % 4];
    // The probe reads at most its buffer; a longer datagram is cut there.
    const size_t n = std::min(size - 1, fw::ReplySize(kind));
    const auto reply = fw::ParseReply(kind, fw::Bytes(data + 1, n));
    if (reply && (reply->Module.size() > n || reply->Description.size() > n)) std::abort();
    return 0;
}
