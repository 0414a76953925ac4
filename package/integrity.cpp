/*
 * Computes SHA-256 digests of byte spans and files, writes and reads the text manifest, and reads
 * and writes minisign key and signature files with libsodium. CheckRecords ties these together: it
 * finds the manifest and signature records, parses the signature with ParseSignature, verifies it
 * over the manifest's bytes with CheckSignature, then parses the manifest with ParseManifest and
 * compares each other record's attribute, length and digest with its entry. Functions that hash,
 * sign or draw random bytes call EnsureSodium first. Parse functions return "" on success and a
 * reason otherwise; on failure their out-argument may be partly filled.
 */
#include "package/integrity.h"

#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace fw {

namespace {

constexpr size_t kSha256Size = crypto_hash_sha256_BYTES;

// Runs sodium_init once per process through the static local's one-time initialization; its result
// is not looked at.
void EnsureSodium() {
    static const int ready = sodium_init();
    (void)ready;
}

// Two lower-case hex digits per byte, high nibble first: byte 0x3A gives "3a".
std::string Hex(const uint8_t* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0x0F];
    }
    return out;
}

std::string Base64(const uint8_t* data, size_t size) {
    // The encoded length counts a terminating zero, so the string starts one byte too long and is
    // trimmed to the text's real length after encoding.
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

// Exactly `want` bytes from base64 text, or false.
bool FromBase64(const std::string& text, std::vector<uint8_t>& out, size_t want) {
    // Decoded bytes never outnumber the text's characters, so text.size() is room enough for any
    // input.
    out.assign(text.size(), 0);
    size_t len = 0;
    const char* end = nullptr;
    // Characters libsodium did not consume (end short of the text's end) or a wrong decoded length
    // both fail, so a 42-byte public key cannot be read out of a longer blob.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size() || len != want)
        return false;
    out.resize(len);
    return true;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Strips a carriage return so key and signature files with Windows line ends read like
        // Unix ones.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The base64 line of a key file: the line after the comment, or the only one.
std::string KeyLine(const std::string& text) {
    for (const std::string& line : Lines(text)) {
        // Blank lines and the "untrusted comment:" line are skipped; the first other line is taken
        // even when more lines follow it.
        if (line.empty() || line.rfind("untrusted comment:", 0) == 0) continue;
        return line;
    }
    return "";
}

// BLAKE2b with a 64-byte output and no key: the digest that minisign's prehashed "ED" signatures
// sign in place of the message.
std::array<uint8_t, 64> Blake2b512(Bytes message) {
    std::array<uint8_t, 64> out{};
    crypto_generichash(out.data(), out.size(), message.data(), message.size(), nullptr, 0);
    return out;
}

}  // namespace

std::string Sha256Hex(Bytes data) {
    EnsureSodium();
    uint8_t digest[kSha256Size];
    crypto_hash_sha256(digest, data.data(), data.size());
    return Hex(digest, sizeof digest);
}

std::optional<std::string> FileSha256Hex(const std::string& path, uint64_t* size) {
    EnsureSodium();
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    // Reads in 1 MiB chunks so a large image is hashed without holding it in memory.
    std::vector<char> buf(1 << 20);
    uint64_t total = 0;
    // The last read reaches end of file with a short count; its bytes (gcount) are still hashed,
    // then the stream's fail state ends the loop.
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        const auto n = static_cast<size_t>(in.gcount());
        crypto_hash_sha256_update(&state, reinterpret_cast<const uint8_t*>(buf.data()), n);
        total += n;
    }
    // End of file sets failbit, which is expected here; only badbit, a read error, makes the
    // digest unavailable.
    if (in.bad()) return std::nullopt;
    uint8_t digest[kSha256Size];
    crypto_hash_sha256_final(&state, digest);
    // `size` may be null, and it is written only on success.
    if (size) *size = total;
    return Hex(digest, sizeof digest);
}

// --- Manifest ---------------------------------------------------------------

namespace {
const std::string kManifestFirstLine = "fwpack-manifest 1";
}

std::string FormatManifest(const std::vector<ManifestEntry>& entries) {
    // Each entry becomes one line "digest length attribute name", the attribute as four upper-case
    // hex digits: length 4096 and attribute 0x0102 give "<64 hex> 4096 0102 boot.bin".
    std::string out = kManifestFirstLine + "\n";
    for (const ManifestEntry& e : entries) {
        char attribute[8];
        std::snprintf(attribute, sizeof attribute, "%04X", e.attribute);
        out += e.sha256 + " " + std::to_string(e.length) + " " + attribute + " " + e.name + "\n";
    }
    return out;
}

std::string ParseManifest(const std::string& text, std::vector<ManifestEntry>& entries) {
    entries.clear();
    // A text without a final newline is refused, so a manifest cut off inside a line is not read
    // as a shorter one; lines must end in a bare newline, since a '\r' would stay in the last
    // field.
    if (text.empty() || text.back() != '\n') return "the manifest does not end its last line";
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != kManifestFirstLine) return "not a manifest";
    std::set<std::string> names;
    while (std::getline(in, line)) {
        const std::string where = "manifest line " + std::to_string(entries.size() + 2);
        ManifestEntry e;
        // Only the first three spaces split fields, so the name is everything after the third and
        // may itself contain spaces.
        const size_t a = line.find(' ');
        const size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
        const size_t c = b == std::string::npos ? b : line.find(' ', b + 1);
        if (c == std::string::npos) return where + " has too few fields";
        e.sha256 = line.substr(0, a);
        const std::string length = line.substr(a + 1, b - a - 1);
        const std::string attribute = line.substr(b + 1, c - b - 1);
        e.name = line.substr(c + 1);
        // The digest must be 64 lower-case hex characters, the form Hex writes.
        if (e.sha256.size() != 2 * kSha256Size ||
            e.sha256.find_first_not_of("0123456789abcdef") != std::string::npos)
            return where + " has no SHA-256";
        // At most 19 decimal digits keeps stoull from overflowing: 9999999999999999999 is below
        // 2^64, while 20 digits could exceed it.
        if (length.empty() || length.size() > 19 ||
            length.find_first_not_of("0123456789") != std::string::npos)
            return where + " has no length";
        // Exactly four upper-case hex digits, the form FormatManifest writes, so the value always
        // fits the 16-bit cast below.
        if (attribute.size() != 4 ||
            attribute.find_first_not_of("0123456789ABCDEF") != std::string::npos)
            return where + " has no attribute";
        e.length = std::stoull(length);
        e.attribute = static_cast<uint16_t>(std::stoul(attribute, nullptr, 16));
        if (e.name.empty()) return where + " has no name";
        // A name listed twice is refused, so each record name maps to exactly one entry in
        // CheckRecords.
        if (!names.insert(e.name).second) return where + " repeats " + e.name;
        entries.push_back(std::move(e));
    }
    return "";
}

// --- minisign -----------------------------------------------------------------

namespace {
constexpr uint8_t kLegacyAlg[2] = {'E', 'd'};
constexpr uint8_t kHashedAlg[2] = {'E', 'D'};
constexpr uint8_t kChecksumAlg[2] = {'B', '2'};
// 158 bytes in all: algorithm, key-derivation algorithm and checksum algorithm (2 each), salt
// (32), two limits (8 each), then key id (8), secret key (64) and checksum (32).
constexpr size_t kSecretKeyFileSize = 2 + 2 + 2 + 32 + 8 + 8 + 8 + 64 + 32;

// BLAKE2b with a 32-byte output over "Ed", the key id and the 64-byte key; FormatSecretKey writes
// it after the key and ParseSecretKey recomputes it.
std::array<uint8_t, 32> SecretChecksum(const SecretKey& key) {
    std::vector<uint8_t> in(kLegacyAlg, kLegacyAlg + 2);
    in.insert(in.end(), key.id.begin(), key.id.end());
    in.insert(in.end(), key.key.begin(), key.key.end());
    std::array<uint8_t, 32> out{};
    crypto_generichash(out.data(), out.size(), in.data(), in.size(), nullptr, 0);
    return out;
}
}  // namespace

std::string KeyIdText(const KeyId& id) {
    // minisign reads the id as a little-endian number.
    char buf[17];
    // Writes byte 7 first, so bytes 01 02 ... 08 print as "0807060504030201"; each snprintf writes
    // two digits and a zero byte, and the last zero ends the text at buf[16].
    for (size_t i = 0; i < 8; ++i) std::snprintf(buf + 2 * i, 3, "%02X", id[7 - i]);
    return buf;
}

void GenerateKeyPair(PublicKey& pub, SecretKey& sec) {
    EnsureSodium();
    // The id is random and shared by both halves, so a signature's id finds its public key in
    // CheckSignature.
    randombytes_buf(pub.id.data(), pub.id.size());
    sec.id = pub.id;
    crypto_sign_keypair(pub.key.data(), sec.key.data());
}

std::string FormatPublicKey(const PublicKey& key) {
    // Payload of "Ed", the 8-byte id and the 32-byte key, 42 bytes, the length ParsePublicKey
    // demands.
    std::vector<uint8_t> raw(kLegacyAlg, kLegacyAlg + 2);
    raw.insert(raw.end(), key.id.begin(), key.id.end());
    raw.insert(raw.end(), key.key.begin(), key.key.end());
    return "untrusted comment: minisign public key " + KeyIdText(key.id) + "\n" +
           Base64(raw.data(), raw.size()) + "\n";
}

std::string FormatSecretKey(const SecretKey& key) {
    EnsureSodium();
    std::vector<uint8_t> raw;
    raw.insert(raw.end(), kLegacyAlg, kLegacyAlg + 2);
    raw.insert(raw.end(), 2, 0);  // no key derivation: not encrypted
    raw.insert(raw.end(), kChecksumAlg, kChecksumAlg + 2);
    raw.insert(raw.end(), 32 + 8 + 8, 0);  // salt and limits, unused
    raw.insert(raw.end(), key.id.begin(), key.id.end());
    raw.insert(raw.end(), key.key.begin(), key.key.end());
    const auto chk = SecretChecksum(key);
    raw.insert(raw.end(), chk.begin(), chk.end());
    return "untrusted comment: minisign secret key " + KeyIdText(key.id) + "\n" +
           Base64(raw.data(), raw.size()) + "\n";
}

std::string ParsePublicKey(const std::string& text, PublicKey& key) {
    std::vector<uint8_t> raw;
    if (!FromBase64(KeyLine(text), raw, 2 + 8 + 32)) return "not a minisign public key";
    // Only "Ed" is accepted as a key algorithm, matching what FormatPublicKey writes.
    if (std::memcmp(raw.data(), kLegacyAlg, 2) != 0) return "a public key of an unknown algorithm";
    std::memcpy(key.id.data(), raw.data() + 2, 8);
    std::memcpy(key.key.data(), raw.data() + 10, 32);
    return "";
}

std::string ParseSecretKey(const std::string& text, SecretKey& key) {
    EnsureSodium();
    std::vector<uint8_t> raw;
    if (!FromBase64(KeyLine(text), raw, kSecretKeyFileSize)) return "not a minisign secret key";
    if (std::memcmp(raw.data(), kLegacyAlg, 2) != 0) return "a secret key of an unknown algorithm";
    // Nonzero key-derivation bytes mean the key is protected by a password, and such a key is
    // refused rather than decrypted.
    if (raw[2] != 0 || raw[3] != 0)
        return "an encrypted secret key (make one without a password: minisign -G -W)";
    if (std::memcmp(raw.data() + 4, kChecksumAlg, 2) != 0)
        return "a secret key of unknown checksum";
    // Offset 54: past the three 2-byte algorithm fields, the 32-byte salt and the two 8-byte
    // limits.
    const size_t at = 2 + 2 + 2 + 32 + 8 + 8;
    std::memcpy(key.id.data(), raw.data() + at, 8);
    std::memcpy(key.key.data(), raw.data() + at + 8, 64);
    // minisign leaves the checksum of a key it did not encrypt as zeros.
    const uint8_t* stored = raw.data() + at + 8 + 64;
    const std::array<uint8_t, 32> zero{};
    const auto chk = SecretChecksum(key);
    // Either match is enough; any other stored value refuses the key, though the id and key have
    // already been copied into `key`.
    if (std::memcmp(chk.data(), stored, 32) != 0 && std::memcmp(zero.data(), stored, 32) != 0)
        return "a secret key whose checksum does not hold";
    return "";
}

std::string SignMessage(const SecretKey& key, Bytes message, const std::string& trustedComment) {
    EnsureSodium();
    // Prehashed "ED" form: the detached signature covers the BLAKE2b-512 digest, not the message
    // itself.
    const auto hash = Blake2b512(message);
    // Layout: two algorithm bytes, the 8-byte id at offset 2 and the 64-byte signature at offset
    // 10, 74 bytes in all, the length ParseSignature expects.
    std::vector<uint8_t> sig(kHashedAlg, kHashedAlg + 2);
    sig.insert(sig.end(), key.id.begin(), key.id.end());
    sig.resize(sig.size() + crypto_sign_BYTES);
    crypto_sign_detached(sig.data() + 10, nullptr, hash.data(), hash.size(), key.key.data());
    // The global signature covers the 64 signature bytes followed by the trusted comment text,
    // binding the comment to this signature; CheckSignature rebuilds the same bytes.
    std::vector<uint8_t> global(sig.begin() + 10, sig.end());
    global.insert(global.end(), trustedComment.begin(), trustedComment.end());
    uint8_t globalSig[crypto_sign_BYTES];
    crypto_sign_detached(globalSig, nullptr, global.data(), global.size(), key.key.data());
    // Four lines in the order ParseSignature reads them by index: untrusted comment, signature,
    // trusted comment, global signature.
    return "untrusted comment: signature from fwpack secret key\n" +
           Base64(sig.data(), sig.size()) + "\ntrusted comment: " + trustedComment + "\n" +
           Base64(globalSig, sizeof globalSig) + "\n";
}

std::string ParseSignature(const std::string& text, Signature& sig) {
    const std::vector<std::string> lines = Lines(text);
    // Only the first four lines are read; fewer is refused and any later lines are ignored.
    if (lines.size() < 4 || lines[0].rfind("untrusted comment:", 0) != 0)
        return "not a minisign signature";
    std::vector<uint8_t> raw;
    if (!FromBase64(lines[1], raw, 2 + 8 + 64)) return "a signature line that does not decode";
    // "ED" marks a signature over the BLAKE2b-512 digest and "Ed" one over the raw message;
    // CheckSignature chooses what to verify from this flag.
    if (std::memcmp(raw.data(), kHashedAlg, 2) == 0)
        sig.prehashed = true;
    else if (std::memcmp(raw.data(), kLegacyAlg, 2) == 0)
        sig.prehashed = false;
    else
        return "a signature of an unknown algorithm";
    std::memcpy(sig.id.data(), raw.data() + 2, 8);
    std::memcpy(sig.signature.data(), raw.data() + 10, 64);
    const std::string prefix = "trusted comment: ";
    if (lines[2].rfind(prefix, 0) != 0) return "a signature without its trusted comment";
    sig.trustedComment = lines[2].substr(prefix.size());
    // `raw` is reused; FromBase64 reassigns it to the new text's size before decoding.
    if (!FromBase64(lines[3], raw, 64)) return "a global signature that does not decode";
    std::memcpy(sig.globalSignature.data(), raw.data(), 64);
    return "";
}

// Absent and any value outside the enum both fall through to "absent".
const char* SignatureStatusName(SignatureStatus s) {
    switch (s) {
        case SignatureStatus::Good:
            return "good";
        case SignatureStatus::Bad:
            return "bad";
        case SignatureStatus::Untrusted:
            return "untrusted";
        case SignatureStatus::Absent:
            break;
    }
    return "absent";
}

SignatureStatus CheckSignature(const Signature& sig, Bytes message,
                               const std::vector<PublicKey>& trusted) {
    EnsureSodium();
    const PublicKey* key = nullptr;
    // Keys are matched by id alone; if several trusted keys share an id, the last one is used.
    for (const PublicKey& k : trusted)
        if (k.id == sig.id) key = &k;
    // A signature whose id is not among the trusted keys is Untrusted, whether or not it would
    // verify.
    if (!key) return SignatureStatus::Untrusted;
    std::array<uint8_t, 64> hash{};
    // The raw message is verified by default; for a prehashed signature the span points at the
    // local digest, which lives until the function returns.
    Bytes signedBytes = message;
    if (sig.prehashed) {
        hash = Blake2b512(message);
        signedBytes = Bytes(hash);
    }
    if (crypto_sign_verify_detached(sig.signature.data(), signedBytes.data(), signedBytes.size(),
                                    key->key.data()) != 0)
        return SignatureStatus::Bad;
    // Both checks must pass: a valid message signature with an altered trusted comment is still
    // Bad.
    std::vector<uint8_t> global(sig.signature.begin(), sig.signature.end());
    global.insert(global.end(), sig.trustedComment.begin(), sig.trustedComment.end());
    if (crypto_sign_verify_detached(sig.globalSignature.data(), global.data(), global.size(),
                                    key->key.data()) != 0)
        return SignatureStatus::Bad;
    return SignatureStatus::Good;
}

// --- The package as a whole -------------------------------------------------

std::vector<ManifestEntry> ManifestFor(const std::vector<RecordFacts>& records) {
    std::vector<ManifestEntry> entries;
    // Records keep their order; only the manifest and signature records, matched by name and
    // attribute together, are left out, so the manifest never lists itself.
    for (const RecordFacts& r : records)
        if (!IsManifestRecord(r.name, r.attribute) && !IsSignatureRecord(r.name, r.attribute))
            entries.push_back({r.name, r.attribute, r.length, r.sha256});
    return entries;
}

IntegrityVerdict CheckRecords(const std::vector<RecordFacts>& records,
                              const std::vector<PublicKey>& trusted, bool requireSignature) {
    IntegrityVerdict v;
    const RecordFacts* manifest = nullptr;
    const RecordFacts* signature = nullptr;
    for (const RecordFacts& r : records) {
        const bool isManifest = IsManifestRecord(r.name, r.attribute);
        const bool isSignature = IsSignatureRecord(r.name, r.attribute);
        if (!isManifest && !isSignature) continue;
        // Names are unique within a package, so a second one cannot be read.
        (isManifest ? manifest : signature) = &r;
    }
    v.manifest = manifest != nullptr;

    // The signature is judged before the manifest's contents: a parse failure, a signature with no
    // manifest, an untrusted key or a failed check each end the verdict with the matching status.
    if (signature) {
        Signature sig;
        if (std::string why = ParseSignature(signature->data, sig); !why.empty()) {
            v.signature = SignatureStatus::Bad;
            v.failure = "record " + signature->name + " is " + why;
            return v;
        }
        // keyId is set before the manifest test, so even a verdict for a signature without a
        // manifest names the key.
        v.keyId = KeyIdText(sig.id);
        if (!manifest) {
            v.signature = SignatureStatus::Bad;
            v.failure = "record " + signature->name + " signs no manifest record";
            return v;
        }
        // What is verified is the manifest record's stored text, byte for byte.
        v.signature = CheckSignature(
            sig,
            Bytes(reinterpret_cast<const uint8_t*>(manifest->data.data()), manifest->data.size()),
            trusted);
        if (v.signature == SignatureStatus::Untrusted) {
            v.failure = "record " + signature->name + " is signed by key " + v.keyId +
                        ", which is not trusted";
            return v;
        }
        if (v.signature == SignatureStatus::Bad) {
            v.failure = "record " + manifest->name + " does not match its signature by key " +
                        v.keyId + " (record " + signature->name + ")";
            return v;
        }
    } else if (requireSignature) {
        // Without a signature record only the requirement matters; the status stays Absent.
        v.failure = "record " + kSignatureRecordName +
                    " is missing: the package is not signed and a signature is required";
        return v;
    }
    // Reached without a manifest only when there is no signature either: the package holds with
    // nothing verified.
    if (!manifest) return v;

    std::vector<ManifestEntry> listed;
    if (std::string why = ParseManifest(manifest->data, listed); !why.empty()) {
        v.failure = "record " + manifest->name + ": " + why;
        return v;
    }
    std::map<std::string, const ManifestEntry*> byName;
    // Pointers into `listed` stay valid because it is not changed after this point; ParseManifest
    // already refused repeated names.
    for (const ManifestEntry& e : listed) byName[e.name] = &e;
    std::set<std::string> seen;
    for (const RecordFacts& r : records) {
        // Skipped by address, so a record that shares the manifest's name but not its attribute
        // counts as an ordinary record and must be listed.
        if (&r == manifest || &r == signature) continue;
        auto it = byName.find(r.name);
        if (it == byName.end()) {
            v.failure = "record " + r.name + " is not in the manifest";
            return v;
        }
        const ManifestEntry& e = *it->second;
        seen.insert(r.name);
        // Checks run in a fixed order (attribute, readability, length, digest) and the first
        // mismatch is the one reported; attributes appear in decimal in the text.
        if (e.attribute != r.attribute) {
            v.failure = "record " + r.name + " has attribute " + std::to_string(r.attribute) +
                        ", the manifest says " + std::to_string(e.attribute);
            return v;
        }
        // An unreadable record carries an empty digest; reporting it here keeps it from being
        // described as a digest mismatch.
        if (r.sha256.empty()) {
            v.failure = "record " + r.name + " cannot be read";
            return v;
        }
        if (e.length != r.length) {
            v.failure = "record " + r.name + " has " + std::to_string(r.length) +
                        " bytes, the manifest says " + std::to_string(e.length);
            return v;
        }
        if (e.sha256 != r.sha256) {
            v.failure =
                "record " + r.name + " has SHA-256 " + r.sha256 + ", the manifest says " + e.sha256;
            return v;
        }
        // verified lists records in package order; a later failure leaves the names already
        // checked in it.
        v.verified.push_back(r.name);
    }
    // A listed name with no record fails too, so a record removed from a signed package is caught.
    for (const ManifestEntry& e : listed)
        if (!seen.count(e.name)) {
            v.failure = "record " + e.name + " is in the manifest but not in the package";
            return v;
        }
    return v;
}

}  // namespace fw
