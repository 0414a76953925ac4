// Numbers on the command line: decimal, or hexadecimal after "0x".
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace fw::fwpack {

// The value of `text` when it is a whole number within [min, max]; a leading
// '-' is taken only when min is negative. Anything else (blank, trailing
// characters, overflow) gives nothing.
std::optional<int64_t> ParseNumber(std::string_view text, int64_t min, int64_t max);

}  // namespace fw::fwpack
