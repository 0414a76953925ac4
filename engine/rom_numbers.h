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

// A ROM range that can be asked for: start and length written as whole
// decimal numbers or 0x hexadecimal, a length of 1 to 2^31 - 1 bytes, and
// an end within the 32-bit address space. `problem` says which argument is
// refused and why ("" when the range is good).
struct RomRange {
    uint32_t start = 0;
    uint32_t length = 0;
    std::string problem;
};
RomRange CheckRomRange(const std::string& startText, const std::string& lengthText);

// "start#length" in decimal.
std::string RomRemoteName(uint32_t start, uint32_t length);

}  // namespace fw
