// Parsing of the components' "--<name>-<key>=<value>" option values.
#pragma once

#include <cstdlib>
#include <string>

namespace fw::sim {

// A decimal number within [min, max]; otherwise false with `error` set.
inline bool OptionNumber(const std::string& value, long long min, long long max, long long* out,
                         std::string* error) {
    char* end = nullptr;
    const long long v = std::strtoll(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || v < min || v > max) {
        *error = "expects a number from " + std::to_string(min) + " to " + std::to_string(max);
        return false;
    }
    *out = v;
    return true;
}

// An option that takes no value.
inline bool OptionFlag(const std::string& value, std::string* error) {
    if (value.empty()) return true;
    *error = "takes no value";
    return false;
}

}  // namespace fw::sim
