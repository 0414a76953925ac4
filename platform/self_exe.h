#pragma once

#include <string>

namespace fw {

// Full path of the running executable (where the package is appended).
// Empty when the system cannot tell.
std::string OwnExecutablePath();

// The file-name part of a path: the text after its last '/'.
std::string FileNamePart(const std::string& path);

}  // namespace fw
