// A message file's entry and the rule that decides where it is shown. The
// first byte picks the mode and attribute; the rest is the entry.
#include <cstdint>
#include <cstdlib>

#include "package/message_entry.h"
#include "package/package_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t pick = data[0];
    const fw::Bytes entryBytes(data + 1, size - 1);
    const auto entry = fw::ParseMessageEntry(entryBytes);
    if (!entry) return 0;
    if (entry->name.size() >= fw::kMessageNameSize + 1 ||
        entry->caption.size() >= fw::kMessageCaptionSize + 1 ||
        entry->text.size() > entry->textLength ||
        entry->text.size() > entryBytes.size() - fw::kMessageHeaderSize)
        std::abort();
    (void)fw::DecodeMessageColor(entry->backgroundColor);
    static const int kModes[] = {fw::kMenuMode, fw::kFtpMode, fw::kTftpMode, 0};
    const uint16_t attribute =
        static_cast<uint16_t>(fw::ATTR_MESSAGE | ((pick & 0xF0) << 0) | (pick & 0x0F));
    // The caption doubles as the ROM ID and the name as the path: both are
    // text that came from outside.
    (void)fw::DecideMessage(*entry, attribute, kModes[pick % 4], entry->caption, entry->name);
    (void)fw::RomIdMatches(entry->name, entry->caption);
    return 0;
}
