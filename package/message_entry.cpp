/*
 * Reads a message record's fixed header and text, decodes its colour word and decides whether the
 * message is shown or logged as ignored. PlanMessage chains the steps: ParseMessageEntry yields an
 * entry or nothing, and only a parsed entry goes on to DecideMessage, which weighs the mode, the
 * attribute bits and, for a name check, RomIdMatches against the record's path.
 */
#include "package/message_entry.h"

#include <algorithm>

#include "package/package_format.h"

namespace fw {

namespace {

// ASCII-only upper-casing; every other byte passes unchanged.
std::string Upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// The text after the last '/', or the whole path when it has none.
std::string_view NamePart(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::vector<std::string> Ignored(std::string_view head, std::string_view path, uint16_t attribute) {
    // Two log lines: the heading joined to the path, then the attribute in decimal.
    return {std::string(head) + std::string(path),
            "Message Attribute > " + std::to_string(attribute)};
}

}  // namespace

std::optional<MessageEntry> ParseMessageEntry(Bytes data) {
    // Data shorter than the fixed header yields no entry.
    if (data.size() < kMessageHeaderSize) return std::nullopt;
    MessageEntry e;
    e.name = ReadFixedText(data, kMessageNameOffset, kMessageNameSize);
    e.caption = ReadFixedText(data, kMessageCaptionOffset, kMessageCaptionSize);
    e.liveTime = std::min(*ReadLE16(data, kMessageLiveTimeOffset), kMessageLiveTimeLimit);
    e.SkipInTftp = data[kMessageSkipInTftpOffset];
    e.SkipInFtp = data[kMessageSkipInFtpOffset];
    e.textLength = *ReadLE16(data, kMessageTextLengthOffset);
    e.backgroundColor = *ReadLE32(data, kMessageColorOffset);
    e.steady = data[kMessageSteadyOffset];
    // The text is what the header's length asks for, cut to the bytes present: a length of 500
    // with 100 bytes after the header gives 100 bytes of text.
    const size_t present = std::min<size_t>(e.textLength, data.size() - kMessageHeaderSize);
    e.text.assign(data.begin() + kMessageHeaderSize,
                  data.begin() + static_cast<std::ptrdiff_t>(kMessageHeaderSize + present));
    return e;
}

MessageColor DecodeMessageColor(uint32_t value) {
    MessageColor c;
    // With the system bit set, the low byte is a system colour index and red, green and blue keep
    // their defaults; otherwise the low three bytes are red, green and blue.
    if (value & kMessageSystemColorBit) {
        c.system = true;
        c.systemIndex = static_cast<uint8_t>(value);
        return c;
    }
    c.red = static_cast<uint8_t>(value);
    c.green = static_cast<uint8_t>(value >> 8);
    c.blue = static_cast<uint8_t>(value >> 16);
    return c;
}

bool RomIdMatches(std::string_view romId, std::string_view path) {
    const std::string_view name = NamePart(path);
    // A case-blind prefix test on the file name: romId "ab12" matches "msgs/AB12x.bin" but not
    // "AB1.bin".
    if (name.size() < romId.size()) return false;
    return Upper(name.substr(0, romId.size())) == Upper(romId);
}

MessageVerdict DecideMessage(const MessageEntry& entry, uint16_t attribute, int mode,
                             std::string_view romId, std::string_view path) {
    MessageVerdict v;
    if (mode == kMenuMode) {
        // In menu mode a message is considered only when it is skipped in both TFTP and FTP, and
        // nothing is logged.
        if (!entry.SkipInTftp || !entry.SkipInFtp) return v;
        // ATTR_DEFAULT wins over ATTR_ROMID_CHECK when both are set, here and in the transfer
        // modes below.
        if (attribute & ATTR_DEFAULT)
            v.show = true;
        else if (attribute & ATTR_ROMID_CHECK)
            v.show = entry.name.size() > 4 && entry.name.starts_with("ZEPH");
        return v;
    }
    // Any other mode gives an empty verdict: nothing shown, nothing logged.
    if (mode != kFtpMode && mode != kTftpMode) return v;
    // Only the current mode's skip flag counts; a skipped message is logged and never shown.
    const bool skipped = mode == kFtpMode ? entry.SkipInFtp : entry.SkipInTftp;
    if (skipped) {
        v.log = Ignored(mode == kFtpMode ? "Unknow Message File in FTP Mode >>"
                                         : "Unknow Message File in TFTP Mode >>",
                        path, attribute);
    } else if (attribute & ATTR_DEFAULT) {
        v.show = true;
    } else if (attribute & ATTR_ROMID_CHECK) {
        v.show = RomIdMatches(romId, path);
        if (!v.show)
            v.log = Ignored("Message name different. Ignore Message File >>", path, attribute);
    }
    return v;
}

MessagePlan PlanMessage(const MessageFile& file) {
    MessagePlan plan;
    plan.entry = ParseMessageEntry(file.data);
    if (plan.entry)
        plan.verdict = DecideMessage(*plan.entry, file.attribute, file.mode, file.romId, file.path);
    return plan;
}

}  // namespace fw
