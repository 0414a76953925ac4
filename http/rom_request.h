// The binary ROM read-back request: "GET /ROM ", the start address and the
// byte count (both little-endian) and the MD5 proof of the password.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "http/md5.h"

namespace fw {

inline constexpr size_t kRomRequestSize = 33;
inline constexpr char kRomRequestTag[] = "GET /ROM ";  // 9 bytes, the blank included
inline constexpr size_t kRomRequestTagSize = 9;

using RomRequest = std::array<uint8_t, kRomRequestSize>;

// The password proof: MD5 of the password exactly as typed, then "ZEPH".
Md5Bytes RomPasswordDigest(const std::string& password);

RomRequest BuildRomRequest(uint32_t start, uint32_t count, const std::string& password);

}  // namespace fw
