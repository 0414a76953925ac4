// Which probes a search sends, with which ROM ID, to which default addresses.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace fw {

// SearchOptions bits.
inline constexpr uint8_t kProbeDiscovery = 0x01;
inline constexpr uint8_t kProbeBootRequest = 0x02;
inline constexpr uint8_t kProbeDefaultA = 0x04;  // default-address probe needs both
inline constexpr uint8_t kProbeCrash = 0x08;
inline constexpr uint8_t kProbeDefaultB = 0x80;

struct SearchSettings {
    std::string ROMID = "Maudie";
    std::array<std::string, 4> ProbeIP{"192.168.123.254", "192.168.2.1", "192.168.0.1",
                                       "192.168.1.254"};
    uint8_t SearchOptions = 0x9F;

    // A probe address of exactly "default" keeps the built-in one; flags
    // 0xFF keep the current options; the ROM ID is always replaced.
    void ApplySettings(uint8_t flags, const std::string& romId,
                       const std::array<std::string, 4>& probeIPs) {
        for (size_t i = 0; i < ProbeIP.size(); ++i)
            if (probeIPs[i] != "default") ProbeIP[i] = probeIPs[i];
        ROMID = romId;
        if (flags != 0xFF) SearchOptions = flags;
    }
};

}  // namespace fw
