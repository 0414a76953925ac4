// The ROM range of a download: numbers written in hexadecimal ("0x...") or
// decimal, and the remote file name the router's FTP server knows it by.
#pragma once

#include <cstdint>
#include <string>

namespace fw {

// How a ROM number is read: when the second character is 'x' or 'X' the rest
// after the two-character prefix is hexadecimal; otherwise decimal with
// leading blanks and a sign allowed. Reading stops at the first character
// that is not a digit, and no digits give 0. The value is kept wide (and
// held at +-2^40 however many digits follow) so that a number that does not
// fit 32 bits is seen, not wrapped.
int64_t ReadRomNumber(const std::string& text);

// A ROM range that can be asked for: the numbers as read above, a length of
// 1 to 2^31 - 1 bytes (a larger one is negative as a 32-bit number), a start
// that fits 32 bits (a negative one is taken as its 32-bit two's complement,
// so -1 is 0xFFFFFFFF), and an end within the 32-bit address space.
// `problem` is the log line that says which argument is refused and why (""
// when the range is good).
struct RomRange {
    uint32_t start = 0;
    uint32_t length = 0;
    std::string problem;
};
RomRange CheckRomRange(const std::string& startText, const std::string& lengthText);

// "start#length" in decimal.
std::string RomRemoteName(uint32_t start, uint32_t length);

}  // namespace fw
