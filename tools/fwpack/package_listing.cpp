/*
 * Renders a package as lines of text for `fwpack list`. ListPackage takes the trailer facts from
 * FindPackage and stops after them when the package is damaged. Otherwise it prints one line per
 * record with its hash, and ListSettings or ListMessage add field lines according to the attribute
 * bits. It ends with the manifest and signature verdict from CheckRecords, and fills damage and
 * integrity for the caller apart from the lines.
 */
#include "tools/fwpack/package_listing.h"

#include <cstdio>

#include "package/message_entry_format.h"
#include "package/package_format.h"
#include "package/settings_record.h"
#include "tools/fwpack/found_package.h"
#include "tools/fwpack/signing.h"

namespace fw::fwpack {

namespace {

// The value is zero-padded to `digits` hex digits: Hex(0x1A, 4) gives "0x001A", and a wider value
// is not cut.
std::string Hex(uint32_t value, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%0*X", digits, value);
    return buf;
}

// Stored texts are raw bytes: show anything unprintable as \xNN.
std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        // The quote and the backslash are escaped so the quoted text stays unambiguous; a byte
        // 0x07 shows as \x07 and 0xE9 as \xE9.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Any byte other than the three known operations is still listed, with a note that it is not
// accepted.
std::string OperationName(uint8_t op) {
    switch (op) {
        case kOperationGet:
            return "get";
        case kOperationPut:
            return "put";
        case kOperationSet:
            return "set";
        default:
            return "not one the program accepts";
    }
}

// A record of the wrong size is still decoded, after a note line that says so.
void ListSettings(Bytes data, std::vector<std::string>& lines) {
    if (data.size() != kSettingsRecordSize)
        lines.push_back("    (" + std::to_string(data.size()) + " bytes, not " +
                        std::to_string(kSettingsRecordSize) +
                        "; fields it does not hold keep their defaults)");
    const SettingsRecord r = DecodeSettings(data);
    auto field = [&lines](const std::string& name, const std::string& value) {
        lines.push_back("    " + name + ": " + value);
    };
    field("DstIP", Quoted(r.DstIP));
    field("PassWd", Quoted(r.PassWd));
    field("Operation", std::to_string(r.Operation) + " (" + OperationName(r.Operation) + ")");
    field("FileName", Quoted(r.FileName));
    // RomStart and RomLength are listed only for get, which matches the parser refusing them for
    // any other operation.
    if (r.Operation == kOperationGet) {
        field("RomStart", Quoted(r.RomStart));
        field("RomLength", Quoted(r.RomLength));
    }
    field("ROMID", Quoted(r.ROMID));
    field("Flags", Hex(r.Flags, 2) + " (" + std::to_string(r.Flags) + ")");
    // Probe addresses are numbered from 1, as on the command line.
    for (size_t i = 0; i < r.ProbeIP.size(); ++i)
        field("ProbeIP" + std::to_string(i + 1), Quoted(r.ProbeIP[i]));
    field("Title", Quoted(r.Title));
    field("TimeOutValue", std::to_string(r.TimeOutValue));
    field("MethodOrder", std::to_string(r.MethodOrder));
}

void ListMessage(Bytes data, std::vector<std::string>& lines) {
    // When the record is too short for the header, only the note is shown and no field is read.
    if (data.size() < kMessageHeaderSize) {
        lines.push_back("    (" + std::to_string(data.size()) + " bytes, shorter than the " +
                        std::to_string(kMessageHeaderSize) + "-byte message header)");
        return;
    }
    auto field = [&lines](const std::string& name, const std::string& value) {
        lines.push_back("    " + name + ": " + value);
    };
    const uint16_t liveTime = *ReadLE16(data, kMessageLiveTimeOffset);
    const uint16_t textLength = *ReadLE16(data, kMessageTextLengthOffset);
    // These are the bytes actually present after the header, which textLength is compared with
    // below.
    const size_t present = data.size() - kMessageHeaderSize;
    field("name", Quoted(ReadFixedText(data, kMessageNameOffset, kMessageNameSize)));
    field("caption", Quoted(ReadFixedText(data, kMessageCaptionOffset, kMessageCaptionSize)));
    // Zero and any value above kMessageLiveTimeLimit get a note; other values are shown bare.
    field("live time",
          std::to_string(liveTime) + (liveTime == 0                      ? " (stays open)"
                                      : liveTime > kMessageLiveTimeLimit ? " (taken as 80)"
                                                                         : ""));
    field("SkipInTftp", std::to_string(data[kMessageSkipInTftpOffset]));
    field("SkipInFtp", std::to_string(data[kMessageSkipInFtpOffset]));
    const uint32_t color = *ReadLE32(data, kMessageColorOffset);
    // The system-colour bit is flagged, but the full value is still printed.
    field("background colour", Hex(color, 8) + (color & kMessageSystemColorBit ? " (system)" : ""));
    field("steady", std::to_string(data[kMessageSteadyOffset]));
    // A length beyond the bytes present is shown with what is really there: a length of 100 with
    // 60 bytes after the header reads "100 (only 60 bytes follow)".
    field("text length",
          std::to_string(textLength) +
              (textLength > present ? " (only " + std::to_string(present) + " bytes follow)" : ""));
}

// Each offset is preceded by a space, so {0, 64} gives " 0 64", ready to follow a colon.
std::string JoinOffsets(const std::vector<uint32_t>& offsets) {
    std::string s;
    for (uint32_t o : offsets) {
        // Appended in two steps: GCC 12 warns (-Wrestrict) about the inlined
        // " " + std::string at -O2, a false alarm of its own.
        s += ' ';
        s += std::to_string(o);
    }
    return s;
}

}  // namespace

// Bits are named in table order. The loop also builds `known` from every named bit plus the
// section mask, so only bits outside both are shown as unknown. A zero attribute gives "none".
std::string DescribeAttribute(uint16_t attribute) {
    static constexpr struct {
        uint16_t bit;
        const char* name;
    } kNames[] = {{ATTR_DEFAULT, "DEFAULT"},           {ATTR_ROMID_CHECK, "ROMID_CHECK"},
                  {ATTR_NORMAL_CHECK, "NORMAL_CHECK"}, {ATTR_TFTP_CHECK, "TFTP_CHECK"},
                  {ATTR_KEEP_NAME, "KEEP_NAME"},       {ATTR_MESSAGE, "MESSAGE"},
                  {ATTR_UPGRADE, "UPGRADE"},           {ATTR_SETTINGS, "SETTINGS"}};
    std::string out;
    uint16_t known = ATTR_SECTION_MASK;
    for (const auto& n : kNames) {
        known |= n.bit;
        if (attribute & n.bit) out += std::string(out.empty() ? "" : " ") + n.name;
    }
    // A nonzero section number is added as its letter after the named bits.
    if (unsigned section = SectionNumber(attribute); section != 0)
        out += std::string(out.empty() ? "" : " ") + "section " + SectionLetter(section);
    if (uint16_t other = attribute & ~known; other != 0)
        out += std::string(out.empty() ? "" : " ") + "unknown " + Hex(other, 4);
    return out.empty() ? "none" : out;
}

Listing ListPackage(Bytes file, const std::vector<PublicKey>* trusted) {
    Listing listing;
    auto& lines = listing.lines;
    const FoundPackage found = FindPackage(file);
    // Without magic at the end there is one line, and damage and integrity stay empty.
    if (!found.present) {
        lines.push_back("no package (" + std::to_string(file.size()) +
                        " bytes, no package magic at the end)");
        return listing;
    }
    lines.push_back("version " + std::to_string(found.tail.version) + ", " +
                    std::to_string(found.tail.count) +
                    (found.tail.count == 1 ? " record" : " records") + ", trailer " +
                    std::to_string(found.tail.trailerLength) + " bytes");
    // Package length and offsets are shown only when the whole trailer was read; the program size
    // reads "none" when the package length exceeds the file.
    if (found.trailerWhole) {
        lines.push_back("package length " + std::to_string(found.packageLength) + ", program " +
                        (found.packageLength <= file.size()
                             ? std::to_string(found.programSize(file.size())) + " bytes"
                             : std::string("none")));
        lines.push_back("record offsets:" + JoinOffsets(found.offsets));
    }
    // Damage ends the listing before any record is read, so no hashes and no verdict are given.
    if (!found.damage.empty()) {
        listing.damage = found.damage;
        return listing;
    }

    // Each record hashed once, for its line and for the check.
    const std::vector<RecordFacts> facts = FactsOf(RecordsOf(file, found));
    std::vector<uint32_t> lengths;
    // facts is indexed with the same i as found.records.
    for (size_t i = 0; i < found.records.size(); ++i) {
        const PackageRecord& rec = found.records[i];
        const RecordHeader& h = rec.header;
        lengths.push_back(h.length);
        lines.push_back(std::to_string(i + 1) + ": " + Quoted(h.name) + " attribute " +
                        Hex(h.attribute, 4) + " (" + std::to_string(h.attribute) + ") " +
                        DescribeAttribute(h.attribute) + ", data " +
                        std::to_string(rec.dataSize()) + " bytes, record " +
                        std::to_string(h.length) + " bytes");
        Bytes data = file.subspan(rec.dataOffset(), rec.dataSize());
        lines.push_back("    SHA-256 " + facts[i].sha256);
        if (IsManifestRecord(h.name, h.attribute))
            lines.push_back("    the manifest of the other records");
        if (IsSignatureRecord(h.name, h.attribute))
            lines.push_back("    the signature of the manifest");
        // Both bits may be set, which gives both sets of field lines.
        if (h.attribute & ATTR_SETTINGS) ListSettings(data, lines);
        if (h.attribute & ATTR_MESSAGE) ListMessage(data, lines);
    }
    // The program reads only the first offset; a stale rest is harmless there
    // but worth seeing here.
    if (TrailerOffsets(lengths) != found.offsets)
        lines.push_back("note: the record offsets do not match the records (expected" +
                        JoinOffsets(TrailerOffsets(lengths)) + ")");

    // When no trusted keys are given, CheckRecords gets this empty list.
    const std::vector<PublicKey> none;
    const IntegrityVerdict v = CheckRecords(facts, trusted ? *trusted : none, false);
    // Without keys to check against, an unchecked signature is no fault of the package.
    const bool unchecked =
        v.signature == SignatureStatus::Untrusted && (!trusted || trusted->empty());
    // With neither a manifest nor a signature, the records go unchecked. The manifest line is left
    // out when the signature is untrusted or bad, and the signature line below then carries the
    // outcome.
    if (!v.manifest && v.signature == SignatureStatus::Absent) {
        lines.push_back("manifest: none (the records are not checked)");
    } else if (v.signature != SignatureStatus::Untrusted && v.signature != SignatureStatus::Bad) {
        lines.push_back(v.holds() ? "manifest: every record matches" : "manifest: " + v.failure);
    }
    if (v.signature == SignatureStatus::Absent)
        lines.push_back("signature: none");
    else if (unchecked)
        lines.push_back("signature: key ID " + v.keyId + ", not checked (no --trusted-key)");
    else
        lines.push_back(
            "signature: key ID " + v.keyId + ", " +
            (v.signature == SignatureStatus::Good ? std::string("signature good") : v.failure));
    // integrity stays empty when the package holds, or when the signature is untrusted only
    // because no keys were given.
    if (!v.holds() && !unchecked) listing.integrity = v.failure;
    return listing;
}

}  // namespace fw::fwpack
