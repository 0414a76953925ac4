// The firmware package appended to the program file: records (a 38-byte
// header and the file's bytes) followed by a trailer that ends in the magic.
// Pure code: parsing, checking and building, no I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/byte_order.h"

namespace fw {

// Attribute word of a record (stored big-endian in its header).
inline constexpr uint16_t ATTR_DEFAULT = 0x0001;
inline constexpr uint16_t ATTR_ROMID_CHECK = 0x0002;
inline constexpr uint16_t ATTR_NORMAL_CHECK = 0x0004;
inline constexpr uint16_t ATTR_TFTP_CHECK = 0x0008;
inline constexpr uint16_t ATTR_SECTION_MASK = 0x00F0;
inline constexpr uint16_t ATTR_KEEP_NAME = 0x0100;
inline constexpr uint16_t ATTR_MESSAGE = 0x0400;
inline constexpr uint16_t ATTR_UPGRADE = 0x0800;
inline constexpr uint16_t ATTR_SETTINGS = 0x1000;

// The attribute of an image that the user names (command line, settings, Browse).
inline constexpr uint16_t kUserImageAttribute =
    ATTR_UPGRADE | ATTR_TFTP_CHECK | ATTR_NORMAL_CHECK | ATTR_DEFAULT;

inline constexpr uint16_t kPackageVersion = 4;
inline constexpr size_t kRecordHeaderSize = 38;
inline constexpr size_t kRecordNameSize = 32;
inline constexpr size_t kTrailerFixedSize = 14;  // version, count, length, magic
inline constexpr size_t kMagicSize = 8;
inline constexpr uint8_t kPackageMagic[kMagicSize] = {'k', 'e', 's', 't', 'r', 'e', 'l', 0};

unsigned SectionNumber(uint16_t attribute);
// "A".."M" for 1..13, "T" for 14, "X" for 15, "" for 0.
std::string SectionLetter(unsigned section);

bool HasPackageMagic(Bytes last8);

// The fixed tail of the trailer: its last 14 bytes.
struct TrailerTail {
    uint16_t version = 0;
    uint16_t count = 0;
    uint16_t trailerLength = 0;
};
std::optional<TrailerTail> ParseTrailerTail(Bytes last14);

// Why the trailer cannot describe a file of `fileSize` bytes, or "" when it can.
// `packageLength` is the first record offset (P).
std::string CheckTrailer(const TrailerTail& tail, uint32_t packageLength, uint64_t fileSize);

struct RecordHeader {
    uint32_t length = 0;  // header included
    uint16_t attribute = 0;
    std::string name;
    bool nameTerminated = false;  // a zero byte within the 32-byte field
};
std::optional<RecordHeader> ParseRecordHeader(Bytes header);

// Why a stored name cannot be used as a file name in the temp folder, or "".
std::string CheckRecordName(const std::string& name);

// Name of the extracted file: the stored name, plus ".tmp" unless the record
// is a message file or keeps its name.
std::string ExtractedName(const std::string& storedName, uint16_t attribute);

// One record as found in a file.
struct PackageRecord {
    uint64_t offset = 0;  // of its header in the file
    RecordHeader header;
    uint64_t dataOffset() const { return offset + kRecordHeaderSize; }
    uint64_t dataSize() const { return header.length - kRecordHeaderSize; }
};

// Walks the records of a package whose trailer passed CheckTrailer. `readAt`
// fills its buffer from the file at an offset and returns false when it
// cannot. Returns the reason the records do not fit, or "" and the records.
using ReadAt = bool (*)(void* ctx, uint64_t offset, uint8_t* out, size_t size);
std::string WalkRecords(uint64_t fileSize, const TrailerTail& tail, uint32_t packageLength,
                        ReadAt readAt, void* ctx, std::vector<PackageRecord>& records);

// --- Writing a package -----------------------------------------------------

struct PackageFile {
    std::string name;  // at most 31 characters
    uint16_t attribute = 0;
    std::vector<uint8_t> data;
};

// The records and the trailer, ready to append to a program file.
// Returns "" on success, else why the files cannot be packaged.
std::string BuildPackage(const std::vector<PackageFile>& files, std::vector<uint8_t>& out);

// The record offsets a trailer carries for records of these lengths:
// distance from the end of the finished file back to each record.
std::vector<uint32_t> TrailerOffsets(const std::vector<uint32_t>& recordLengths);

}  // namespace fw
