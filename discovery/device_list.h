// The texts of the main window's address list: one item per device row, in
// plain (111) or detailed (222) presentation, and the count text.
#pragma once

#include <string>

#include "discovery/device_table.h"

namespace fw {

inline constexpr int kListPlain = 111;
inline constexpr int kListDetailed = 222;

std::string StatusSuffix(int32_t status, int listDetail);
std::string DeviceItemText(const DeviceEntry& row, int listDetail);
// The row's kind as the detailed list words it ("normal", "crash and IP
// unreachable"): what results and device events name.
std::string DeviceKindText(int32_t status);
// "N device found" for 0 or 1 rows, "N devices found" otherwise.
std::string DeviceCountText(int32_t count);

}  // namespace fw
