/*
 * Strips an exact trailing ".tmp", then any directory part, so "out/a.bin.tmp" gives "a.bin".
 */
#include "ftp/upgrade_math.h"

namespace fw {

std::string RemoteNameFor(std::string_view path) {
    constexpr std::string_view kTmp = ".tmp";
    if (path.size() >= kTmp.size() && path.substr(path.size() - kTmp.size()) == kTmp)
        path.remove_suffix(kTmp.size());
    const size_t slash = path.rfind('/');
    if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
    return std::string(path);
}

}  // namespace fw
