// What selecting a listed router does to the window, by the router's status.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/layout_modes.h"

namespace fw {

struct SelectEffect {
    std::optional<bool> upgradeEnabled;  // set the Upgrade button, when present
    bool enablePassword = false;         // the password field turns white and usable
    uint16_t method = 0;                 // UpgradeMethod
    std::optional<LayoutMode> layoutMode;
    std::optional<std::string> status;
};

// `haveFiles`: the package brings images; `flags`: the settings flags
// (0x10 user release); the file box and password box emptiness.
SelectEffect SelectFor(int32_t status, uint16_t haveFiles, uint8_t flags, bool fileBoxEmpty,
                       bool passwordEmpty);

inline constexpr const char* kSelectFilesText = "Please select the upgrade files";
inline constexpr const char* kPressUpgradeText = "Press Upgrade Button To Upgrade Router";
inline constexpr const char* kInputPasswordText = "Please input the password";

}  // namespace fw
