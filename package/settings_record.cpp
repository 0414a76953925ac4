/*
 * Converts between the 224-byte settings record and SettingsRecord using the header's offset and
 * width table. Decoding starts from a copy of `base` and overwrites only the fields the input
 * wholly covers. It reads the operation byte early because that byte decides how bytes 37 to 100
 * are split. Encoding zero-fills the record, writes each text field, and stops at the first one
 * that does not fit, leaving `out` empty and naming that field.
 */
#include "package/settings_record.h"

namespace fw {

namespace {

// A field not wholly inside `b` keeps its earlier value: a 50-byte input sets DstIP and PassWd but
// leaves FileName at base.
void TextField(Bytes b, SettingsField f, std::string& into) {
    if (Fits(b, f.offset, f.width)) into = ReadFixedText(b, f.offset, f.width);
}

void ByteField(Bytes b, size_t offset, uint8_t& into) {
    if (offset < b.size()) into = b[offset];
}

}  // namespace

SettingsRecord DecodeSettings(Bytes bytes, const SettingsRecord& base) {
    SettingsRecord r = base;
    // Bytes past 224 are cut off here, so no field can read beyond the record.
    Bytes b = bytes.first(std::min(bytes.size(), kSettingsRecordSize));
    TextField(b, kDstIPField, r.DstIP);
    TextField(b, kPassWdField, r.PassWd);
    ByteField(b, kOperationOffset, r.Operation);
    // Get splits the 64-byte area at 37 into a 32-byte name and two 16-byte fields; the other
    // operations read it as one name.
    if (r.Operation == kOperationGet) {
        TextField(b, kGetFileNameField, r.FileName);
        TextField(b, kRomStartField, r.RomStart);
        TextField(b, kRomLengthField, r.RomLength);
    } else {
        TextField(b, kFileNameField, r.FileName);
    }
    TextField(b, kROMIDField, r.ROMID);
    ByteField(b, kFlagsOffset, r.Flags);
    for (size_t i = 0; i < kProbeIPFields.size(); ++i)
        TextField(b, kProbeIPFields[i], r.ProbeIP[i]);
    TextField(b, kTitleField, r.Title);
    // The signed timeout goes through a raw byte, so 0xFF decodes as -1, and base's value survives
    // when byte 222 is absent.
    uint8_t timeout = static_cast<uint8_t>(r.TimeOutValue);
    ByteField(b, kTimeOutValueOffset, timeout);
    r.TimeOutValue = static_cast<int8_t>(timeout);
    ByteField(b, kMethodOrderOffset, r.MethodOrder);
    return r;
}

std::string EncodeSettings(const SettingsRecord& r, std::vector<uint8_t>& out) {
    out.assign(kSettingsRecordSize, 0);
    struct Text {
        const char* name;
        SettingsField field;
        const std::string& value;
    };
    std::vector<Text> texts{{"DstIP", kDstIPField, r.DstIP},
                            {"PassWd", kPassWdField, r.PassWd},
                            {"ROMID", kROMIDField, r.ROMID},
                            {"ProbeIP1", kProbeIPFields[0], r.ProbeIP[0]},
                            {"ProbeIP2", kProbeIPFields[1], r.ProbeIP[1]},
                            {"ProbeIP3", kProbeIPFields[2], r.ProbeIP[2]},
                            {"ProbeIP4", kProbeIPFields[3], r.ProbeIP[3]},
                            {"Title", kTitleField, r.Title}};
    if (r.Operation == kOperationGet) {
        texts.push_back({"FileName", kGetFileNameField, r.FileName});
        texts.push_back({"RomStart", kRomStartField, r.RomStart});
        texts.push_back({"RomLength", kRomLengthField, r.RomLength});
    } else {
        texts.push_back({"FileName", kFileNameField, r.FileName});
    }
    for (const Text& t : texts) {
        // The reported limit is the width minus one, leaving room for the terminating zero: an
        // 18-byte DstIP field holds 17 characters.
        if (!PutFixedText(out, t.field.offset, t.field.width, t.value)) {
            out.clear();
            return std::string(t.name) + " longer than " + std::to_string(t.field.width - 1) +
                   " characters";
        }
    }
    out[kOperationOffset] = r.Operation;
    out[kFlagsOffset] = r.Flags;
    out[kTimeOutValueOffset] = static_cast<uint8_t>(r.TimeOutValue);
    out[kMethodOrderOffset] = r.MethodOrder;
    return "";
}

}  // namespace fw
