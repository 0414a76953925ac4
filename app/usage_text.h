// What fwupgrade answers to --help and --version, which it takes before
// anything else starts (no window, no search, no network).
#pragma once

#include <string>
#include <vector>

namespace fw {

enum class InfoRequest { None, Help, Version };

// "--help"/"-h" or "--version"/"-V" as the only argument. Any other line,
// and so every put/set/get line, is None.
InfoRequest ParseInfoRequest(const std::vector<std::string>& args);

std::string UsageText();

}  // namespace fw
