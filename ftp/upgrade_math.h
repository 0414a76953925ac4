// Small rules of the FTP upgrade: the remote name an image is stored under
// and the progress arithmetic.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fw {

// The name an extracted image had in the package: the file-name part (after
// the last '/') of its path, without a trailing ".tmp" (exactly, case
// counts: ".TMP" stays).
std::string RemoteNameFor(std::string_view path);

// How far the bar moves once the login is made: a thirty-second of the total.
inline int32_t LoginAdvance(int32_t totalLength) {
    return totalLength / 32;
}

// A step of the bar held to what an int can carry: a bar never moves past
// its maximum, so larger steps mean the same.
inline int ProgressStep(int64_t bytes, int max) {
    if (bytes < 0) return 0;
    return bytes > max ? max : static_cast<int>(bytes);
}

}  // namespace fw
