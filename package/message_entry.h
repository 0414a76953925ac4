// A message entry read back from a message file, and the rule that decides
// whether the message is shown at one of the three points of a run (start-up,
// the HTTP/FTP upgrade, the TFTP upgrade). Pure code: the window that shows
// it is MessageWindow (package/message_window.h).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "package/message_entry_format.h"
#include "platform/byte_order.h"
#include "platform/ui_seams.h"

namespace fw {

// Where a message is met; the values are what the callers pass.
enum MessageMode : int {
    kMenuMode = 100,  // while the package is read at start-up
    kFtpMode = 101,   // the HTTP and the FTP upgrade
    kTftpMode = 102,  // the TFTP upgrade
};

struct MessageEntry {
    std::string name;       // up to its zero byte, at most 16 bytes
    std::string caption;    // up to its zero byte, at most 64 bytes
    uint16_t liveTime = 0;  // ticks of 100 ms, at most kMessageLiveTimeLimit; 0: stays open
    uint8_t SkipInTftp = 0;
    uint8_t SkipInFtp = 0;
    uint16_t textLength = 0;  // as the header declares it
    uint32_t backgroundColor = kMessageWhite;
    uint8_t steady = 0;         // 0: the text blinks
    std::vector<uint8_t> text;  // the text bytes present, at most textLength
};

// Reads an entry without ever reading past `data`. An entry shorter than its
// header is refused (nullopt): it has no caption, colour or times to show. A
// text shorter than its declared length is kept as far as it goes.
std::optional<MessageEntry> ParseMessageEntry(Bytes data);

// The background colour: 0x00BBGGRR, or a system colour when the top bit is
// set (the low byte then names which one).
struct MessageColor {
    bool system = false;
    uint8_t systemIndex = 0;
    uint8_t red = 0, green = 0, blue = 0;
};
MessageColor DecodeMessageColor(uint32_t value);

// The ROM ID match shared by message files and upgrade images: the file-name
// part of `path` (after its last '/'), upper-cased (ASCII a-z only), begins
// with the upper-cased ROM ID. An empty ROM ID matches every path.
bool RomIdMatches(std::string_view romId, std::string_view path);

// What ShowMessageEntry does with one message: show it or not, and the lines
// it adds to the System Log (only when the caller passes one).
struct MessageVerdict {
    bool show = false;
    std::vector<std::string> log;
};
MessageVerdict DecideMessage(const MessageEntry& entry, uint16_t attribute, int mode,
                             std::string_view romId, std::string_view path);

enum class MessageOutcome {
    Shown,       // the window was shown and has closed
    NotShown,    // the rule said no (its lines are logged)
    Unreadable,  // the data is not a message entry
};

// A message file the upgrade file selection met, as it read it: what it
// hands to whoever shows messages between transfers. `data` is empty when
// the file could not be read.
struct MessageFile {
    std::vector<uint8_t> data;
    uint16_t attribute = 0;
    int mode = kFtpMode;
    std::string romId;
    std::string path;
};

// What becomes of a message file: the rule's lines to log first, then a
// window (entry read and shown), the read-error box (no entry), or nothing.
struct MessagePlan {
    std::optional<MessageEntry> entry;
    MessageVerdict verdict;

    bool window() const { return entry && verdict.show; }
    bool readError() const { return !entry; }
};
MessagePlan PlanMessage(const MessageFile& file);

// The box for a message file that is not a message entry.
inline constexpr const char* kMessageReadErrorText = "Show and Msg File read error";
inline constexpr const char* kMessageReadErrorCaption = "File Error";

}  // namespace fw
