#include "engine/preflight.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <limits>

#include "package/package_format.h"
#include "tftp/tftp_wire.h"

namespace fw {

FileFacts LookAt(const std::string& path) {
    FileFacts f;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        f.error = errno;
        return f;
    }
    f.folder = S_ISDIR(st.st_mode);
    f.regular = S_ISREG(st.st_mode);
    f.size = st.st_size;
    if (!f.regular) return f;
    // Readable is what open says, whoever we are.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        f.error = errno;
    else
        ::close(fd);
    return f;
}

int64_t ImageSizeLimit(uint16_t method) {
    switch (method) {
        case 1:
            return kTftpMaxImageSize;
        case 2:
        case 133:
            // The upload's length is a 32-bit count with the part head and marker.
            return INT32_MAX - 147;
        case 3:
            return INT32_MAX;
        default:
            return std::numeric_limits<int64_t>::max();
    }
}

std::string ImageProblem(const std::string& path, const FileFacts& facts, int64_t limit) {
    const std::string head = "Upgrade file cannot be sent : " + path + " : ";
    if (facts.error != 0) return head + std::strerror(facts.error);
    if (facts.folder) return head + "a folder, not a file";
    if (!facts.regular) return head + "not a regular file";
    if (facts.size > limit)
        return head + std::to_string(facts.size) + " bytes, more than the " +
               std::to_string(limit) + " this method can send";
    return "";
}

std::string PreflightImages(const PackageTable& table, uint16_t method) {
    const int64_t limit = ImageSizeLimit(method);
    for (int i = 0; i < table.Count && i < kMaxPackageEntries; ++i) {
        const PackageEntry& row = table.Entries[i];
        if (!(row.Attribute & ATTR_UPGRADE) || (row.Attribute & ATTR_MESSAGE)) continue;
        if (std::string why = ImageProblem(row.Path, LookAt(row.Path), limit); !why.empty())
            return why;
    }
    return "";
}

}  // namespace fw
