// Checks made before anything is sent to a router: every image the run may
// send can be read and is not too large for the method, and a ROM read has
// somewhere to put its data. A problem found later, halfway through a login
// or an upload, would leave the router waiting and say less about why.
#pragma once

#include <cstdint>
#include <string>

#include "package/package_table.h"

namespace fw {

// What the system says about a file: errno of stat or open (0 when both
// succeeded), what kind of file it is and its size.
struct FileFacts {
    int error = 0;
    bool folder = false;
    bool regular = true;
    int64_t size = 0;
};
FileFacts LookAt(const std::string& path);

// The largest image a method (1 TFTP, 2 or 133 HTTP, 3 FTP) can send; no
// limit for any other value.
int64_t ImageSizeLimit(uint16_t method);

// The log line that says why an image cannot be sent, or "".
std::string ImageProblem(const std::string& path, const FileFacts& facts, int64_t limit);

// The first image row of `table` that cannot be sent by `method`, as its log
// line, or "" when all can. Message files are not images.
std::string PreflightImages(const PackageTable& table, uint16_t method);

}  // namespace fw
