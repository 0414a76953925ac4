/*
 * Classifies each probe reply into a row status and stores the rows in a fixed array of
 * kMaxDevices entries, with DeviceCount as the number filled. AddReply checks the address against
 * the rows already present before adding, so a second find of one address takes the negative
 * duplicate code.
 */
#include "discovery/device_table.h"

namespace fw {

// For example Crash, pinged and duplicate gives -1. A pinged default-address duplicate gives
// nothing, so no row is added.
std::optional<int32_t> ReplyStatus(ProbeKind kind, bool pinged, bool duplicate) {
    switch (kind) {
        case ProbeKind::Discovery:
        case ProbeKind::BootRequest:
            if (pinged) return duplicate ? -2 : kStatusNormal;
            return duplicate ? -5 : kStatusNormalUnreachable;
        case ProbeKind::Crash:
            if (pinged) return duplicate ? -1 : kStatusCrash;
            return duplicate ? -4 : kStatusCrashUnreachable;
        case ProbeKind::DefaultAddress:
            if (pinged) return duplicate ? std::nullopt : std::optional<int32_t>(kStatusDefault);
            return duplicate ? -6 : kStatusDefaultUnreachable;
    }
    return std::nullopt;
}

void DeviceTable::ClearDevices() {
    // Only the filled rows are reset, since rows past DeviceCount are never written.
    for (int i = 0; i < DeviceCount; ++i) rows_[i] = DeviceEntry{};
    DeviceCount = 0;
}

bool DeviceTable::IsKnownAddress(const std::string& address) const {
    for (int i = 0; i < DeviceCount; ++i)
        if (rows_[i].Address == address) return true;
    return false;
}

bool DeviceTable::add(int32_t status, const std::string& address, const std::string& module,
                      const std::string& description) {
    // With 64 rows held, the reply is dropped and false returned.
    if (full()) return false;
    rows_[DeviceCount++] = DeviceEntry{status, address, module, description};
    return true;
}

bool DeviceTable::AddReply(ProbeKind kind, const std::string& address, bool pinged,
                           const ProbeReply& reply) {
    auto status = ReplyStatus(kind, pinged, IsKnownAddress(address));
    if (!status) return false;
    return add(*status, address, reply.Module, reply.Description);
}

bool DeviceTable::AddPingOnly(const std::string& address) {
    // Skips the duplicate check, so a typed address already listed gets a second row with status
    // 6.
    return add(kStatusPingOnly, address, "unknow module", "");
}

}  // namespace fw
