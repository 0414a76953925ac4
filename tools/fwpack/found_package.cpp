/*
 * Checks the package at the end of a file in a fixed order: magic, length, version, trailer length
 * against record count, then the offsets, CheckTrailer, WalkRecords and the record limit. It fills
 * FoundPackage as it goes and stops at the first damage found. trailerWhole is set only once the
 * offsets have been read.
 */
#include "tools/fwpack/found_package.h"

#include <cstring>

namespace fw::fwpack {

namespace {

// Reader callback for WalkRecords, with ctx pointing at the file's Bytes. The bounds test
// subtracts instead of adding, so a huge offset plus size cannot wrap around.
bool ReadFromSpan(void* ctx, uint64_t offset, uint8_t* out, size_t size) {
    Bytes file = *static_cast<Bytes*>(ctx);
    if (offset > file.size() || size > file.size() - offset) return false;
    std::memcpy(out, file.data() + offset, size);
    return true;
}

}  // namespace

FoundPackage FindPackage(Bytes file) {
    FoundPackage found;
    // A file without the magic has no package: present stays false and damage stays empty.
    if (file.size() < kMagicSize || !HasPackageMagic(file.last(kMagicSize))) return found;
    found.present = true;
    if (file.size() < kTrailerFixedSize) {
        found.damage = "file too short for a package trailer";
        return found;
    }
    found.tail = *ParseTrailerTail(file.last(kTrailerFixedSize));
    if (found.tail.version != kPackageVersion) {
        found.damage = "package version " + std::to_string(found.tail.version) + ", not " +
                       std::to_string(kPackageVersion);
        return found;
    }
    // P sits at the start of the trailer: make sure the trailer is whole first.
    if (found.tail.trailerLength != size_t{4} * found.tail.count + kTrailerFixedSize ||
        found.tail.trailerLength > file.size()) {
        found.damage = CheckTrailer(found.tail, 0, file.size());
        return found;
    }
    const size_t trailerAt = file.size() - found.tail.trailerLength;
    for (size_t i = 0; i < found.tail.count; ++i)
        found.offsets.push_back(*ReadLE32(file, trailerAt + 4 * i));
    // A package without records is its trailer alone.
    found.packageLength = found.offsets.empty() ? found.tail.trailerLength : found.offsets.front();
    found.trailerWhole = true;
    if (std::string why = CheckTrailer(found.tail, found.packageLength, file.size());
        !why.empty()) {
        found.damage = why;
        return found;
    }
    found.damage = WalkRecords(file.size(), found.tail, found.packageLength, ReadFromSpan, &file,
                               found.records);
    // The record limit is checked only after the walk succeeded, so a structural fault is reported
    // first.
    if (found.damage.empty() && found.records.size() > kMaxPackageFiles)
        found.damage = "more than " + std::to_string(kMaxPackageFiles) + " records";
    return found;
}

}  // namespace fw::fwpack
