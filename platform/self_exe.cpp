/*
 * Reads the running program's path from the /proc/self/exe link, and cuts a path down to the text
 * after its last slash.
 */
#include "platform/self_exe.h"

#include <unistd.h>

#include <vector>

namespace fw {

std::string OwnExecutablePath() {
    std::vector<char> buf(4096);
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return {};
        // A result that fills the whole buffer may be cut short, so the buffer doubles and the
        // read repeats.
        if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), n);
        buf.resize(buf.size() * 2);
    }
}

std::string FileNamePart(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace fw
