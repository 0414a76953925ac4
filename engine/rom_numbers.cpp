/*
 * Turns ROM start and length texts into 32-bit numbers. ReadRomNumber reads leniently and never
 * fails, while CheckRomRange refuses any text that is not a whole number in range, or a range that
 * runs past the 32-bit address space. RomRemoteName joins a checked pair as decimal start#length.
 */
#include "engine/rom_numbers.h"

#include <cctype>
#include <climits>
#include <cstdint>

namespace fw {

uint32_t ReadRomNumber(const std::string& text) {
    uint32_t value = 0;
    // Hex is recognised only when the second character is x, so a sign or a space before 0x is
    // not; reading stops at the first non-hex digit, "0x" alone gives 0, and extra digits wrap
    // modulo 2^32.
    if (text.size() >= 2 && (text[1] == 'x' || text[1] == 'X')) {
        for (size_t i = 2; i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i]));
             ++i) {
            char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
            value = value * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
        }
        return value;
    }
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        value = value * 10 + static_cast<uint32_t>(text[i] - '0');
    // Negation is modulo 2^32, so "-1" gives 0xFFFFFFFF.
    return negative ? 0u - value : value;
}

namespace {

// A whole number in 0 ... 2^32 - 1, or the reason it is not one.
std::string ParseRomNumber(const std::string& text, uint64_t* value) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    if (i < text.size() && text[i] == '-') return "a negative number";
    if (i < text.size() && text[i] == '+') ++i;
    int base = 10;
    if (text.size() >= i + 2 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // Empty text, spaces only, a bare sign or a bare 0x are refused here; trailing spaces are
    // refused by the digit loop.
    if (i == text.size()) return "not a number";
    uint64_t v = 0;
    for (; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        int digit = -1;
        if (std::isdigit(c)) digit = c - '0';
        if (base == 16 && std::isxdigit(c) && !std::isdigit(c)) digit = std::tolower(c) - 'a' + 10;
        if (digit < 0) return "not a number";
        v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
        // Checked after every digit, so v never exceeds 16 times UINT32_MAX plus 15 and cannot
        // overflow uint64_t.
        if (v > UINT32_MAX) return "larger than 0xFFFFFFFF";
    }
    *value = v;
    return "";
}

}  // namespace

RomRange CheckRomRange(const std::string& startText, const std::string& lengthText) {
    RomRange r;
    uint64_t start = 0, length = 0;
    if (std::string why = ParseRomNumber(startText, &start); !why.empty()) {
        r.problem = "ROM start " + startText + " refused : " + why;
        return r;
    }
    if (std::string why = ParseRomNumber(lengthText, &length); !why.empty()) {
        r.problem = "ROM length " + lengthText + " refused : " + why;
        return r;
    }
    if (length == 0)
        r.problem = "ROM length " + lengthText + " refused : nothing to read";
    else if (length > INT32_MAX)
        r.problem = "ROM length " + lengthText + " refused : more than 2147483647 bytes";
    else if (start + length > uint64_t{UINT32_MAX} + 1)
        r.problem = "ROM length " + lengthText + " refused : start " + startText +
                    " + length runs past the end of the 32-bit address space";
    if (r.problem.empty()) {
        r.start = static_cast<uint32_t>(start);
        r.length = static_cast<uint32_t>(length);
    }
    return r;
}

// Decimal, not hex: start 0x1000 with length 256 becomes "4096#256".
std::string RomRemoteName(uint32_t start, uint32_t length) {
    return std::to_string(start) + "#" + std::to_string(length);
}

}  // namespace fw
