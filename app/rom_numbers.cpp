/*
 * Parses the ROM start and length arguments into 64-bit values and checks that they form a range
 * in the 32-bit address space. The result is either the 32-bit pair or a refusal line.
 * RomRemoteName then formats the accepted pair.
 */
#include "app/rom_numbers.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace fw {

namespace {

// Far past any 32-bit value, and far from overflowing 64 bits.
constexpr int64_t kReadCap = int64_t{1} << 40;

int DigitValue(char c, int base) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Letters are tried only for base 16; in decimal the first letter stops the reading.
    if (std::isdigit(u)) return c - '0';
    if (base == 16 && std::isxdigit(u)) return std::tolower(u) - 'a' + 10;
    return -1;
}

int64_t ReadDigits(const std::string& text, size_t i, int base) {
    int64_t value = 0;
    for (int d; i < text.size() && (d = DigitValue(text[i], base)) >= 0; ++i)
        value = std::min(value * base + d, kReadCap);
    return value;
}

}  // namespace

int64_t ReadRomNumber(const std::string& text) {
    if (text.size() >= 2 && (text[1] == 'x' || text[1] == 'X')) return ReadDigits(text, 2, 16);
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const int64_t value = ReadDigits(text, i, 10);
    // "  -12abc" reads as -12, and an over-long negative number stops at -2^40.
    return negative ? -value : value;
}

RomRange CheckRomRange(const std::string& startText, const std::string& lengthText) {
    RomRange r;
    const int64_t start = ReadRomNumber(startText);
    const int64_t length = ReadRomNumber(lengthText);
    const std::string startHead = "ROM start " + startText + " refused : ";
    const std::string lengthHead = "ROM length " + lengthText + " refused : ";
    // The start is checked before the length, and only the first failed check is reported.
    if (start > int64_t{UINT32_MAX})
        r.problem = startHead + "larger than 0xFFFFFFFF";
    else if (start < int64_t{INT32_MIN})
        r.problem = startHead + "smaller than -2147483648";
    else if (length == 0)
        r.problem = lengthHead + "nothing to read";
    else if (length < 0)
        r.problem = lengthHead + "a negative number";
    else if (length > INT32_MAX)
        r.problem = lengthHead + "more than 2147483647 bytes";
    if (!r.problem.empty()) return r;
    const uint32_t start32 = static_cast<uint32_t>(start);  // -1 is 0xFFFFFFFF
    // The end may touch but not pass 2^32: start 0xFFFFFF00 with length 256 passes, while 257 is
    // refused.
    if (uint64_t{start32} + static_cast<uint64_t>(length) > uint64_t{UINT32_MAX} + 1) {
        r.problem = lengthHead + "start " + startText +
                    " + length runs past the end of the 32-bit address space";
        return r;
    }
    // start and length are set only on success; a refused range keeps them at 0.
    r.start = start32;
    r.length = static_cast<uint32_t>(length);
    return r;
}

std::string RomRemoteName(uint32_t start, uint32_t length) {
    return std::to_string(start) + "#" + std::to_string(length);
}

}  // namespace fw
