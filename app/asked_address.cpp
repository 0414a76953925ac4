/*
 * Checks an address the user asked for: first its form, then whether the search's table lists it.
 */
#include "app/asked_address.h"

namespace fw {

bool IsDottedIPv4(const std::string& text) {
    int parts = 0;
    size_t i = 0;
    while (parts < 4) {
        size_t digits = 0;
        unsigned value = 0;
        // At most four digits are read, so "1234" stops at the cap and is refused by the digits
        // check below, not read further.
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4; ++i, ++digits)
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
        if (digits == 0 || digits > 3 || value > 255) return false;
        if (++parts < 4) {
            // Only the first three parts need a following dot, so "1.2.3" fails here.
            if (i >= text.size() || text[i] != '.') return false;
            ++i;
        }
    }
    return i == text.size();
}

std::string AskedAddressNote(const std::string& asked, const DeviceTable& found) {
    if (!IsDottedIPv4(asked))
        return "Router address " + asked +
               " refused : not a dotted IPv4 address (such as 192.168.1.1)";
    // The match is exact string equality with each row's Address.
    for (int i = 0; i < found.DeviceCount; ++i)
        if (found.row(i).Address == asked) return "";
    return "Router " + asked + " did not answer the search";
}

}  // namespace fw
