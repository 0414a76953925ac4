/*
 * Builds and replaces the manifest and signature records that seal a package. RecordsOf copies
 * each found record's data out of the package bytes, and FactsOf turns files into per-record size,
 * SHA-256 hex and, for seal records, their text. ManifestText formats a manifest from the non-seal
 * files only, so a manifest never lists itself or a signature. SealFiles drops old seals, appends
 * a fresh manifest and optionally a signature, either made here with a secret key or taken from a
 * minisign file. The key loaders read and parse key files; like SealFiles they return "" on
 * success or the reason otherwise.
 */
#include "tools/fwpack/signing.h"

#include <ctime>

#include "tools/fwpack/file_io.h"

namespace fw::fwpack {

namespace {

// A seal record is one the manifest leaves out: the manifest itself or its signature.
bool IsSeal(const PackageFile& f) {
    return IsManifestRecord(f.name, f.attribute) || IsSignatureRecord(f.name, f.attribute);
}

std::string AsText(const std::vector<uint8_t>& data) {
    return std::string(data.begin(), data.end());
}

std::vector<uint8_t> AsBytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// On a read error `text` is left untouched and the error is returned; otherwise `text` gets the
// file's bytes unchanged and "" comes back.
std::string ReadText(const std::string& path, std::string& text) {
    std::string why;
    auto data = ReadWholeFile(path, why);
    if (!data) return why;
    text = AsText(*data);
    return "";
}

}  // namespace

std::vector<PackageFile> RecordsOf(Bytes file, const FoundPackage& found) {
    std::vector<PackageFile> files;
    for (const PackageRecord& r : found.records) {
        // Each record's payload is copied out of `file` at its own offset and size, so the result
        // outlives the package buffer.
        Bytes data = file.subspan(r.dataOffset(), r.dataSize());
        files.push_back({r.header.name, r.header.attribute, {data.begin(), data.end()}});
    }
    return files;
}

std::vector<RecordFacts> FactsOf(const std::vector<PackageFile>& files) {
    std::vector<RecordFacts> facts;
    // Only seal records keep their contents as text; for any other record the last field stays
    // empty and the size and hash describe it.
    for (const PackageFile& f : files)
        facts.push_back({f.name, f.attribute, f.data.size(), Sha256Hex(Bytes(f.data)),
                         IsSeal(f) ? AsText(f.data) : std::string()});
    return facts;
}

std::string ManifestText(const std::vector<PackageFile>& files) {
    std::vector<PackageFile> plain;
    for (const PackageFile& f : files)
        if (!IsSeal(f)) plain.push_back(f);
    return FormatManifest(ManifestFor(FactsOf(plain)));
}

std::string SealFiles(std::vector<PackageFile>& files, const SecretKey* key,
                      const std::string* minisig) {
    // Old seals go first, so resealing a sealed package yields exactly one manifest and at most
    // one signature.
    std::erase_if(files, [](const PackageFile& f) { return IsSeal(f); });
    // Names are written into the text manifest, where a line break inside a name would split its
    // entry.
    for (const PackageFile& f : files)
        if (f.name.find('\n') != std::string::npos)
            return "a record name with a line break cannot go in a manifest";
    // The manifest record and the signed message come from this one string, so the signature
    // covers exactly the stored bytes.
    const std::string manifest = ManifestText(files);
    files.push_back({kManifestRecordName, ATTR_MANIFEST, AsBytes(manifest)});
    if (key) {
        // The comment carries the signing time in seconds since the epoch and names the manifest
        // record as the signed file.
        const std::string comment = "timestamp:" + std::to_string(std::time(nullptr)) +
                                    "\tfile:" + kManifestRecordName + "\thashed";
        files.push_back({kSignatureRecordName, ATTR_SIGNATURE,
                         AsBytes(SignMessage(*key, Bytes(AsBytes(manifest)), comment))});
    } else if (minisig) {
        Signature sig;
        // A signature file made elsewhere is parsed only to reject a malformed one; its text is
        // then stored as given.
        if (std::string why = ParseSignature(*minisig, sig); !why.empty())
            return "the signature file is " + why;
        files.push_back({kSignatureRecordName, ATTR_SIGNATURE, AsBytes(*minisig)});
    }
    return "";
}

std::string LoadSecretKey(const std::string& path, SecretKey& key) {
    std::string text;
    if (std::string why = ReadText(path, text); !why.empty()) return why;
    // Parse errors get the path in front so the message names the file; read errors go out as
    // ReadWholeFile gave them.
    if (std::string why = ParseSecretKey(text, key); !why.empty()) return path + " is " + why;
    return "";
}

std::string LoadPublicKey(const std::string& path, PublicKey& key) {
    std::string text;
    if (std::string why = ReadText(path, text); !why.empty()) return why;
    if (std::string why = ParsePublicKey(text, key); !why.empty()) return path + " is " + why;
    return "";
}

}  // namespace fw::fwpack
