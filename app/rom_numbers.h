// The ROM range of a download: numbers written in hexadecimal ("0x...") or
// decimal, and the remote file name the router's FTP server knows it by.
#pragma once

#include <cstdint>
#include <string>

namespace fw {

// When the second character is 'x' or 'X' the rest after the two-character
// prefix is hexadecimal; otherwise decimal with leading blanks and a sign
// allowed, reading up to the first non-digit (no digits: 0). 32-bit result.
uint32_t ReadRomNumber(const std::string& text);

// "start#length" in decimal.
std::string RomRemoteName(uint32_t start, uint32_t length);

}  // namespace fw
