// Package integrity: a manifest record listing the digest of every other
// record, and a minisign signature record over the manifest. Older readers
// extract both as files of an unknown attribute and never send them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/byte_order.h"

namespace fw {

// Attribute words no reader gives a meaning to: skipped by the selection rule.
inline constexpr uint16_t ATTR_MANIFEST = 0x2000;
inline constexpr uint16_t ATTR_SIGNATURE = 0x8000;
inline const std::string kManifestRecordName = "package.manifest";
inline const std::string kSignatureRecordName = "package.manifest.minisig";

// Name and attribute both: a record of an older package that happens to set
// the bit stays an ordinary record.
inline bool IsManifestRecord(const std::string& name, uint16_t attribute) {
    return attribute == ATTR_MANIFEST && name == kManifestRecordName;
}
inline bool IsSignatureRecord(const std::string& name, uint16_t attribute) {
    return attribute == ATTR_SIGNATURE && name == kSignatureRecordName;
}

// Lower-case hex SHA-256.
std::string Sha256Hex(Bytes data);
// Of a file's bytes; nullopt when it cannot be read. `size` gets its length.
std::optional<std::string> FileSha256Hex(const std::string& path, uint64_t* size = nullptr);

// --- Manifest ---------------------------------------------------------------

struct ManifestEntry {
    std::string name;
    uint16_t attribute = 0;
    uint64_t length = 0;  // data bytes, header not counted
    std::string sha256;
};

// "fwpack-manifest 1" then one line per record: digest, length, attribute, name.
std::string FormatManifest(const std::vector<ManifestEntry>& entries);
// Why `text` is no manifest, or "" and the entries.
std::string ParseManifest(const std::string& text, std::vector<ManifestEntry>& entries);

// --- minisign keys and signatures ---------------------------------------------

using KeyId = std::array<uint8_t, 8>;

struct PublicKey {
    KeyId id{};
    std::array<uint8_t, 32> key{};
};

struct SecretKey {
    KeyId id{};
    std::array<uint8_t, 64> key{};  // libsodium's seed + public key
};

// The id as minisign prints it: 16 upper-case hex digits.
std::string KeyIdText(const KeyId& id);

void GenerateKeyPair(PublicKey& pub, SecretKey& sec);
std::string FormatPublicKey(const PublicKey& key);
// minisign's secret key file, unencrypted.
std::string FormatSecretKey(const SecretKey& key);
// Accept a whole key file, or the base64 line alone (public key only).
std::string ParsePublicKey(const std::string& text, PublicKey& key);
std::string ParseSecretKey(const std::string& text, SecretKey& key);

struct Signature {
    bool prehashed = true;  // "ED": the signature is over BLAKE2b-512 of the data
    KeyId id{};
    std::array<uint8_t, 64> signature{};
    std::string trustedComment;
    std::array<uint8_t, 64> globalSignature{};
};

// A minisign signature file over `message`, prehashed.
std::string SignMessage(const SecretKey& key, Bytes message, const std::string& trustedComment);
std::string ParseSignature(const std::string& text, Signature& sig);

enum class SignatureStatus { Absent, Good, Bad, Untrusted };
const char* SignatureStatusName(SignatureStatus s);  // good, bad, untrusted, absent

// Good only when a trusted key of the signature's id verifies both the
// signature and the global signature over the trusted comment.
SignatureStatus CheckSignature(const Signature& sig, Bytes message,
                               const std::vector<PublicKey>& trusted);

// --- The package as a whole -------------------------------------------------

// What is known of one record: its digest and, for the manifest and the
// signature, its bytes.
struct RecordFacts {
    std::string name;
    uint16_t attribute = 0;
    uint64_t length = 0;
    std::string sha256;  // empty when the record could not be read
    std::string data;    // manifest and signature records only
};

struct IntegrityVerdict {
    bool manifest = false;  // the package carries one
    SignatureStatus signature = SignatureStatus::Absent;
    std::string keyId;                  // of the signature, when there is one
    std::string failure;                // "" when the package holds; else names the record
    std::vector<std::string> verified;  // names of records whose digests matched
    bool holds() const { return failure.empty(); }
};

// Checks the records against the manifest and the manifest against the
// trusted keys. A package with neither record holds unless a signature is
// required.
IntegrityVerdict CheckRecords(const std::vector<RecordFacts>& records,
                              const std::vector<PublicKey>& trusted, bool requireSignature);

// The manifest for these records (those of the two new attributes left out).
std::vector<ManifestEntry> ManifestFor(const std::vector<RecordFacts>& records);

}  // namespace fw
