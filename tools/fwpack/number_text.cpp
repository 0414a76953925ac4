/*
 * Turns command-line text into a bounded signed number, in decimal or in hexadecimal after "0x",
 * and refuses any text that is not wholly digits of that base.
 */
#include "tools/fwpack/number_text.h"

namespace fw::fwpack {

namespace {

// Any character that is not a hex digit gives 99, which is never below a base, so the loop refuses
// it.
int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

}  // namespace

std::optional<int64_t> ParseNumber(std::string_view text, int64_t min, int64_t max) {
    bool negative = false;
    if (!text.empty() && text.front() == '-' && min < 0) {
        negative = true;
        text.remove_prefix(1);
    }
    int base = 10;
    // The size test above 2 keeps a bare "0x" decimal, where the 'x' is then refused.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return std::nullopt;
    // Accumulate the magnitude with a cap well above any range we accept, so
    // a long run of digits cannot overflow.
    constexpr uint64_t kCap = uint64_t{1} << 40;
    uint64_t magnitude = 0;
    for (char c : text) {
        int d = DigitValue(c);
        if (d >= base) return std::nullopt;
        magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        // Checked after each digit, the magnitude is at most 2^40 before the next step, and 2^40
        // times 16 plus 15 stays far inside 64 bits.
        if (magnitude > kCap) return std::nullopt;
    }
    int64_t value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    if (value < min || value > max) return std::nullopt;
    return value;
}

}  // namespace fw::fwpack
