/*
 * Finds and checks a package at the end of a file held in memory. The checks run in order: magic,
 * length, version, trailer length, trailer, then records. The first one that fails sets damage and
 * returns, and later fields keep their defaults.
 */
#include "tools/fwpack/package_inspect.h"

#include <cstring>

namespace fw::fwpack {

namespace {

// This is the reader that WalkRecords calls back, with ctx pointing at the file's Bytes; size is
// tested against the remainder so that offset plus size cannot wrap.
bool ReadFromSpan(void* ctx, uint64_t offset, uint8_t* out, size_t size) {
    Bytes file = *static_cast<Bytes*>(ctx);
    if (offset > file.size() || size > file.size() - offset) return false;
    std::memcpy(out, file.data() + offset, size);
    return true;
}

}  // namespace

FoundPackage InspectPackage(Bytes file) {
    FoundPackage found;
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
    // CheckTrailer wants P; read it only where the trailer says it is.
    if (found.tail.trailerLength < kTrailerFixedSize + 4 ||
        found.tail.trailerLength > file.size()) {
        found.damage = "trailer length " + std::to_string(found.tail.trailerLength) +
                       " does not fit the file";
        return found;
    }
    const size_t trailerAt = file.size() - found.tail.trailerLength;
    found.packageLength = *ReadLE32(file, trailerAt);
    if (std::string why = CheckTrailer(found.tail, found.packageLength, file.size());
        !why.empty()) {
        found.damage = why;
        return found;
    }
    // The offsets are count consecutive 32-bit words starting at trailerAt.
    for (unsigned i = 0; i < found.tail.count; ++i)
        found.offsets.push_back(*ReadLE32(file, trailerAt + 4 * i));
    found.damage = WalkRecords(file.size(), found.tail, found.packageLength, ReadFromSpan, &file,
                               found.records);
    // The record cap is tested only after a walk that found no damage.
    if (found.damage.empty() && found.records.size() > kMaxRecords)
        found.damage = "more than " + std::to_string(kMaxRecords) + " records";
    return found;
}

}  // namespace fw::fwpack
