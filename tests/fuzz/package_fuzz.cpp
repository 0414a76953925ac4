// A program file with a package appended: the trailer, the record walk
// and, for every record found, its name and (for message files) its entry.
// Both readers run: the program's start-up steps and fwpack's FindPackage,
// which must accept exactly the same files.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "package/message_entry.h"
#include "package/package_format.h"
#include "tools/fwpack/found_package.h"

namespace {

bool ReadFromSpan(void* ctx, uint64_t offset, uint8_t* out, size_t size) {
    const fw::Bytes file = *static_cast<fw::Bytes*>(ctx);
    if (offset > file.size() || size > file.size() - offset) return false;
    std::memcpy(out, file.data() + offset, size);
    return true;
}

// The start-up reader's steps on a file whose last 8 bytes are the magic.
std::string StartupDamage(fw::Bytes file, std::vector<fw::PackageRecord>& records) {
    const fw::TrailerTail tail = *fw::ParseTrailerTail(file.last(fw::kTrailerFixedSize));
    if (tail.version != fw::kPackageVersion) return "version";
    uint32_t packageLength = tail.trailerLength;
    if (tail.count > 0 && tail.trailerLength <= file.size() && tail.trailerLength >= 4)
        packageLength = *fw::ReadLE32(file, file.size() - tail.trailerLength);
    if (std::string why = fw::CheckTrailer(tail, packageLength, file.size()); !why.empty())
        return why;
    return fw::WalkRecords(file.size(), tail, packageLength, ReadFromSpan, &file, records);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fw::Bytes file(data, size);
    const fw::fwpack::FoundPackage found = fw::fwpack::FindPackage(file);
    if (!found.present || file.size() < fw::kTrailerFixedSize) return 0;

    std::vector<fw::PackageRecord> records;
    const std::string damage = StartupDamage(file, records);
    // fwpack refuses more than the program's table holds; otherwise the two agree.
    if (damage.empty() != (found.damage.empty() || found.records.size() > 63)) std::abort();

    for (const fw::PackageRecord& r : records) {
        if (r.dataOffset() > size || r.dataSize() > size - r.dataOffset()) std::abort();
        if (fw::CheckRecordName(r.header.name).empty())
            (void)fw::ExtractedName(r.header.name, r.header.attribute);
        if (r.header.attribute & fw::ATTR_MESSAGE) {
            const auto entry = fw::ParseMessageEntry(file.subspan(r.dataOffset(), r.dataSize()));
            if (entry && entry->text.size() > entry->textLength) std::abort();
        }
    }
    return 0;
}
