#include "app/rom_numbers.h"

#include <cctype>

namespace fw {

uint32_t ReadRomNumber(const std::string& text) {
    uint32_t value = 0;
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
    return negative ? 0u - value : value;
}

std::string RomRemoteName(uint32_t start, uint32_t length) {
    return std::to_string(start) + "#" + std::to_string(length);
}

}  // namespace fw
