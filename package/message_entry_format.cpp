/*
 * Writes MessageEntryFields in the layout message_entry_format.h declares: a zeroed fixed header
 * with little-endian integers and zero-terminated texts, then the raw text bytes. The local
 * helpers write into bytes that already exist, so the header is sized before any field is set.
 */
#include "package/message_entry_format.h"

#include "platform/byte_order.h"

namespace fw {

namespace {

// Least significant byte first, in place: `out` must already hold at least off + 2 bytes.
void SetLE16(std::vector<uint8_t>& out, size_t off, uint16_t v) {
    out[off] = static_cast<uint8_t>(v);
    out[off + 1] = static_cast<uint8_t>(v >> 8);
}

void SetLE32(std::vector<uint8_t>& out, size_t off, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) out[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

std::string BuildMessageEntry(const MessageEntryFields& f, std::vector<uint8_t>& out) {
    out.clear();
    // The `>=` keeps room for the zero byte: a 16-byte field takes at most 15 characters.
    if (f.name.size() >= kMessageNameSize)
        return "message name longer than " + std::to_string(kMessageNameSize - 1) +
               " characters: " + f.name;
    if (f.caption.size() >= kMessageCaptionSize)
        return "message caption longer than " + std::to_string(kMessageCaptionSize - 1) +
               " characters";
    if (f.text.size() > kMessageMaxTextSize)
        return "message text of " + std::to_string(f.text.size()) + " bytes, more than " +
               std::to_string(kMessageMaxTextSize);

    // Zero-filling first leaves the reserved bytes and the padding after each text at zero.
    out.assign(kMessageHeaderSize, 0);
    PutFixedText(out, kMessageNameOffset, kMessageNameSize, f.name);
    PutFixedText(out, kMessageCaptionOffset, kMessageCaptionSize, f.caption);
    SetLE16(out, kMessageLiveTimeOffset, f.liveTime);
    out[kMessageSkipInTftpOffset] = f.skipInTftp ? 1 : 0;
    out[kMessageSkipInFtpOffset] = f.skipInFtp ? 1 : 0;
    // The cast loses nothing, because the size was checked against 0xFFFF above.
    SetLE16(out, kMessageTextLengthOffset, static_cast<uint16_t>(f.text.size()));
    SetLE32(out, kMessageColorOffset, f.backgroundColor);
    out[kMessageSteadyOffset] = f.steady ? 1 : 0;
    out.insert(out.end(), f.text.begin(), f.text.end());
    return "";
}

}  // namespace fw
