// The 224-byte settings record ("control.cfg") that a package carries:
// fixed fields of zero-terminated 8-bit text and single bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/byte_order.h"

namespace fw {

inline constexpr size_t kSettingsRecordSize = 224;

// Operation codes.
inline constexpr uint8_t kOperationGet = 1;
inline constexpr uint8_t kOperationPut = 2;
inline constexpr uint8_t kOperationSet = 4;

// Flags bits.
inline constexpr uint8_t kFlagUserRelease = 0x10;
inline constexpr uint8_t kFlagShowLog = 0x20;
inline constexpr uint8_t kFlagSectionCheck = 0x40;
inline constexpr uint8_t kDefaultFlags = 159;

// Field offsets and widths.
struct SettingsField {
    size_t offset;
    size_t width;
};
inline constexpr SettingsField kDstIPField{0, 18};
inline constexpr SettingsField kPassWdField{18, 18};
inline constexpr size_t kOperationOffset = 36;
inline constexpr SettingsField kFileNameField{37, 64};     // put / set
inline constexpr SettingsField kGetFileNameField{37, 32};  // get
inline constexpr SettingsField kRomStartField{69, 16};
inline constexpr SettingsField kRomLengthField{85, 16};
inline constexpr SettingsField kROMIDField{101, 16};
inline constexpr size_t kFlagsOffset = 117;
inline constexpr std::array<SettingsField, 4> kProbeIPFields{
    {{118, 18}, {136, 18}, {154, 18}, {172, 18}}};
inline constexpr SettingsField kTitleField{190, 32};
inline constexpr size_t kTimeOutValueOffset = 222;
inline constexpr size_t kMethodOrderOffset = 223;

struct SettingsRecord {
    std::string DstIP;
    std::string PassWd;
    uint8_t Operation = 0;
    // Put and set read the 64-byte file field; get reads its first 32 bytes
    // as the output file and the rest as RomStart and RomLength.
    std::string FileName;
    std::string RomStart;
    std::string RomLength;
    std::string ROMID;
    uint8_t Flags = kDefaultFlags;
    std::array<std::string, 4> ProbeIP{"default", "default", "default", "default"};
    std::string Title = "default";
    int8_t TimeOutValue = 0;
    uint8_t MethodOrder = 0;
};

// Decodes a settings file. A file shorter than the record keeps `base`'s
// value for every field it does not wholly cover; bytes past the record are
// ignored. Texts end at their zero byte or at their field's width.
SettingsRecord DecodeSettings(Bytes bytes, const SettingsRecord& base = SettingsRecord{});

// Encodes the record. For get the file field holds FileName (at most 31
// characters), RomStart and RomLength (15 each); otherwise FileName (63).
// Returns "" on success, else the field that does not fit.
std::string EncodeSettings(const SettingsRecord& record, std::vector<uint8_t>& out);

}  // namespace fw
