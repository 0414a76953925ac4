// The settings record of a package: decoding any bytes, and encoding what
// was decoded gives a record that decodes to the same fields.
#include <cstdint>
#include <cstdlib>

#include "package/settings_record.h"

namespace {

bool Same(const fw::SettingsRecord& a, const fw::SettingsRecord& b) {
    return a.DstIP == b.DstIP && a.PassWd == b.PassWd && a.Operation == b.Operation &&
           a.FileName == b.FileName && a.RomStart == b.RomStart && a.RomLength == b.RomLength &&
           a.ROMID == b.ROMID && a.Flags == b.Flags && a.ProbeIP == b.ProbeIP &&
           a.Title == b.Title && a.TimeOutValue == b.TimeOutValue && a.MethodOrder == b.MethodOrder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fw::SettingsRecord record = fw::DecodeSettings(fw::Bytes(data, size));
    if (size < fw::kSettingsRecordSize) return 0;
    std::vector<uint8_t> encoded;
    if (!fw::EncodeSettings(record, encoded).empty()) return 0;
    if (encoded.size() != fw::kSettingsRecordSize) std::abort();
    if (!Same(fw::DecodeSettings(encoded), record)) std::abort();
    return 0;
}
