// What a search found: up to 64 rows of (status, address, module,
// description), classified by the probe that found each router, whether it
// answered an echo, and whether its address was already listed.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "discovery/probes.h"

namespace fw {

inline constexpr int kMaxDevices = 64;

// Status codes of a row (negative codes mark an address found before).
enum DeviceStatus : int32_t {
    kStatusCrash = 0,    // recovery mode, answers echo
    kStatusNormal = 1,   // found by discovery or boot request, answers echo
    kStatusDefault = 2,  // found at a default address, answers echo
    kStatusCrashUnreachable = 3,
    kStatusNormalUnreachable = 4,
    kStatusDefaultUnreachable = 5,
    kStatusPingOnly = 6,  // a typed address that answers echo only
};

struct DeviceEntry {
    int32_t Status = 0;
    std::string Address;
    std::string Module;
    std::string Description;
};

class DeviceTable {
  public:
    void ClearDevices();
    bool IsKnownAddress(const std::string& address) const;

    // Adds the row for an accepted reply from `address`. False when no row is
    // added: the table is full, or a pinged duplicate default-address reply
    // (that router was already found by another probe).
    bool AddReply(ProbeKind kind, const std::string& address, bool pinged, const ProbeReply& reply);
    // The row of a typed address that answered only the echo.
    bool AddPingOnly(const std::string& address);

    bool full() const { return DeviceCount >= kMaxDevices; }
    const DeviceEntry& row(int i) const { return rows_[i]; }

    int32_t DeviceCount = 0;

  private:
    bool add(int32_t status, const std::string& address, const std::string& module,
             const std::string& description);
    std::array<DeviceEntry, kMaxDevices> rows_;
};

// Status of a row by probe kind, echo answer and duplicate, or nothing when
// no row is added.
std::optional<int32_t> ReplyStatus(ProbeKind kind, bool pinged, bool duplicate);

}  // namespace fw
