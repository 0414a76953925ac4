/*
 * Reads and writes the package container: records back to back, each a header (LE32 length that
 * counts the header, BE16 attribute, fixed zero-terminated name) followed by its data, then a
 * trailer of one LE32 per record, the LE16 version, count and trailer length, and the magic at the
 * very end. A reader works back from the file's end: HasPackageMagic, ParseTrailerTail,
 * CheckTrailer, then WalkRecords, which fetches each header through the caller's readAt callback.
 * BuildPackage writes the same layout in a single pass.
 */
#include "package/package_format.h"

#include <cstring>
#include <set>

namespace fw {

unsigned SectionNumber(uint16_t attribute) {
    // Bits 4 to 7 of the attribute: 0x0035 gives section 3, which SectionLetter turns into "C".
    return (attribute >> 4) & 0x0F;
}

std::string SectionLetter(unsigned section) {
    if (section == 0 || section > 15) return "";
    if (section == 14) return "T";
    if (section == 15) return "X";
    return std::string(1, static_cast<char>('A' + section - 1));
}

bool HasPackageMagic(Bytes last8) {
    return last8.size() == kMagicSize && std::memcmp(last8.data(), kPackageMagic, kMagicSize) == 0;
}

std::optional<TrailerTail> ParseTrailerTail(Bytes last14) {
    if (last14.size() != kTrailerFixedSize) return std::nullopt;
    TrailerTail t;
    // The exact-size check above keeps every read in range, so the optionals are dereferenced
    // directly.
    t.version = *ReadLE16(last14, 0);
    t.count = *ReadLE16(last14, 2);
    t.trailerLength = *ReadLE16(last14, 4);
    return t;
}

std::string CheckTrailer(const TrailerTail& tail, uint32_t packageLength, uint64_t fileSize) {
    // The stored trailer length must agree with the count: 3 records need 12 + kTrailerFixedSize
    // bytes.
    const uint32_t expected = 4u * tail.count + static_cast<uint32_t>(kTrailerFixedSize);
    if (tail.trailerLength != expected)
        return "trailer length " + std::to_string(tail.trailerLength) + " does not match " +
               std::to_string(tail.count) + " records";
    if (tail.trailerLength > fileSize) return "trailer larger than the file";
    if (packageLength < tail.trailerLength) return "package length smaller than its trailer";
    if (packageLength > fileSize)
        return "package length " + std::to_string(packageLength) + " larger than the file";
    return "";
}

std::optional<RecordHeader> ParseRecordHeader(Bytes header) {
    if (header.size() < kRecordHeaderSize) return std::nullopt;
    RecordHeader h;
    h.length = *ReadLE32(header, 0);
    h.attribute = *ReadBE16(header, 4);
    h.name = ReadFixedText(header, 6, kRecordNameSize);
    h.nameTerminated = FixedTextTerminated(header, 6, kRecordNameSize);
    return h;
}

std::string CheckRecordName(const std::string& name) {
    if (name.empty()) return "an empty file name";
    if (name == "." || name == "..") return "the file name \"" + name + "\"";
    if (name.find('/') != std::string::npos) return "a file name with a folder: " + name;
    return "";
}

std::string ExtractedName(const std::string& storedName, uint16_t attribute) {
    if (attribute & (ATTR_MESSAGE | ATTR_KEEP_NAME)) return storedName;
    return storedName + ".tmp";
}

std::string WalkRecords(uint64_t fileSize, const TrailerTail& tail, uint32_t packageLength,
                        ReadAt readAt, void* ctx, std::vector<PackageRecord>& records) {
    records.clear();
    // Records fill the range from fileSize - packageLength up to here; the bounds CheckTrailer
    // enforces keep both subtractions from wrapping.
    const uint64_t recordsEnd = fileSize - tail.trailerLength;
    uint64_t offset = fileSize - packageLength;
    std::set<std::string> names;
    for (unsigned i = 0; i < tail.count; ++i) {
        const std::string which = "record " + std::to_string(i + 1);
        // Compared by subtraction, so that a large offset cannot overflow the test.
        if (offset > recordsEnd || recordsEnd - offset < kRecordHeaderSize)
            return which + " runs past the package trailer";
        uint8_t raw[kRecordHeaderSize];
        if (!readAt(ctx, offset, raw, sizeof raw)) return which + " cannot be read";
        // `raw` is a full header, so the parse cannot fail.
        RecordHeader h = *ParseRecordHeader(Bytes(raw, sizeof raw));
        if (h.length < kRecordHeaderSize)
            return which + " has length " + std::to_string(h.length) + ", below its header";
        if (h.length > recordsEnd - offset) return which + " runs past the package trailer";
        if (!h.nameTerminated) return which + " has a name without an end";
        // Built once, on the way out of the loop.
        if (std::string why = CheckRecordName(h.name); !why.empty())
            return which + " has " + why;  // NOLINT(performance-inefficient-string-concatenation)
        // Duplicates are found by the name as extracted: a plain record "x" becomes "x.tmp" and
        // clashes with a keep-name record called "x.tmp".
        if (!names.insert(ExtractedName(h.name, h.attribute)).second)
            return which + " repeats the file name " + h.name;
        records.push_back({offset, h});
        offset += h.length;
    }
    // Every byte between the first record and the trailer has to belong to some record.
    if (offset != recordsEnd) return "records do not fill the package";
    return "";
}

std::vector<uint32_t> TrailerOffsets(const std::vector<uint32_t>& recordLengths) {
    // Each offset is its record's distance from the package end: lengths {100, 50} give trailer +
    // 150, then trailer + 50.
    uint64_t trailer = 4 * recordLengths.size() + kTrailerFixedSize;
    uint64_t distance = trailer;
    for (uint32_t l : recordLengths) distance += l;
    std::vector<uint32_t> offsets;
    for (uint32_t l : recordLengths) {
        offsets.push_back(static_cast<uint32_t>(distance));
        distance -= l;
    }
    return offsets;
}

std::string BuildPackage(const std::vector<PackageFile>& files, std::vector<uint8_t>& out) {
    out.clear();
    if (files.size() > 0xFFFF / 4) return "too many files";
    std::vector<uint32_t> lengths;
    uint64_t total = 4 * files.size() + kTrailerFixedSize;
    for (const auto& f : files) {
        // The `>=` keeps room for the zero byte in the 32-byte name field.
        if (f.name.size() >= kRecordNameSize)
            return "file name longer than 31 characters: " + f.name;
        if (std::string why = CheckRecordName(f.name); !why.empty()) return why;
        uint64_t len = kRecordHeaderSize + f.data.size();
        total += len;
        // `total` already includes the trailer, so it is the whole package length, which has to
        // fit in 32 bits.
        if (total > UINT32_MAX) return "package larger than 4 GiB";
        lengths.push_back(static_cast<uint32_t>(len));
    }
    for (size_t i = 0; i < files.size(); ++i) {
        const auto& f = files[i];
        PutLE32(out, lengths[i]);
        PutBE16(out, f.attribute);
        size_t nameAt = out.size();
        out.resize(out.size() + kRecordNameSize);
        PutFixedText(out, nameAt, kRecordNameSize, f.name);
        out.insert(out.end(), f.data.begin(), f.data.end());
    }
    for (uint32_t off : TrailerOffsets(lengths)) PutLE32(out, off);
    PutLE16(out, kPackageVersion);
    PutLE16(out, static_cast<uint16_t>(files.size()));
    PutLE16(out, static_cast<uint16_t>(4 * files.size() + kTrailerFixedSize));
    out.insert(out.end(), kPackageMagic, kPackageMagic + kMagicSize);
    return "";
}

}  // namespace fw
