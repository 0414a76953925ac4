// Finds the package at the end of a file held in memory and checks it the
// way the program will when it starts, so fwpack accepts exactly what the
// program accepts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "package/package_format.h"

namespace fw::fwpack {

// The program's table holds 64 rows and the first is its own copy.
inline constexpr size_t kMaxPackageFiles = 63;

struct FoundPackage {
    bool present = false;                // the file ends in the magic
    std::string damage;                  // why the program would refuse it, or ""
    TrailerTail tail;                    // valid when present
    bool trailerWhole = false;           // the rest is valid only then
    std::vector<uint32_t> offsets;       // every record offset
    uint32_t packageLength = 0;          // P, the first offset
    std::vector<PackageRecord> records;  // when there is no damage
    uint64_t programSize(uint64_t fileSize) const { return fileSize - packageLength; }
};

FoundPackage FindPackage(Bytes file);

}  // namespace fw::fwpack
