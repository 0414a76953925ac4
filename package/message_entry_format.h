// The message entry: the data of a package record flagged ATTR_MESSAGE. A
// fixed 125-byte header (little-endian integers, zero-terminated texts in
// fixed fields) followed by the message text, usually RTF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fw {

inline constexpr size_t kMessageNameOffset = 0;
inline constexpr size_t kMessageNameSize = 16;
inline constexpr size_t kMessageCaptionOffset = 16;
inline constexpr size_t kMessageCaptionSize = 64;
inline constexpr size_t kMessageLiveTimeOffset = 80;  // LE16, ticks of 100 ms
inline constexpr size_t kMessageSkipInTftpOffset = 82;
inline constexpr size_t kMessageSkipInFtpOffset = 83;
inline constexpr size_t kMessageReservedOffset = 84;  // never read; written as zeros
inline constexpr size_t kMessageReservedSize = 34;
inline constexpr size_t kMessageTextLengthOffset = 118;  // LE16
inline constexpr size_t kMessageColorOffset = 120;       // LE32, 0x00BBGGRR
inline constexpr size_t kMessageSteadyOffset = 124;
inline constexpr size_t kMessageHeaderSize = 125;

// The window treats a longer live time as this one; 0 means it never closes itself.
inline constexpr uint16_t kMessageLiveTimeLimit = 80;
inline constexpr size_t kMessageMaxTextSize = 0xFFFF;
// A colour value with this bit set names a system colour rather than RGB.
inline constexpr uint32_t kMessageSystemColorBit = 0x80000000u;
inline constexpr uint32_t kMessageWhite = 0x00FFFFFF;

struct MessageEntryFields {
    std::string name;     // at most 15 characters
    std::string caption;  // at most 63 characters
    uint16_t liveTime = 0;
    bool skipInTftp = false;
    bool skipInFtp = false;
    uint32_t backgroundColor = kMessageWhite;
    bool steady = false;  // false: the text blinks
    std::vector<uint8_t> text;
};

// Writes the header and the text into `out`. Returns "" on success, else
// why the fields do not fit (and leaves `out` empty).
std::string BuildMessageEntry(const MessageEntryFields& fields, std::vector<uint8_t>& out);

}  // namespace fw
