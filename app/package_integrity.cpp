/*
 * Checks a firmware package before anything is sent: it loads trusted public keys, gathers each
 * extracted record's SHA-256, length and, for manifest and signature records, its text, checks a
 * --sha256 option against the named image, and turns an integrity verdict into log lines. Two
 * environment variables can move the trusted-key folder and the require-signature marker file.
 * RecheckImages takes path-and-facts pairs recorded earlier and compares them with the files as
 * they are now, so it belongs after that first verification.
 */
#include "app/package_integrity.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/command_line.h"
#include "package/package_format.h"
#include "platform/automation.h"
#include "platform/self_exe.h"

namespace fw {

namespace {

std::string EnvOr(const char* name, const char* fallback) {
    // An unset variable and an empty one both give the fallback.
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

bool ReadText(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream s;
    s << in.rdbuf();
    text = s.str();
    // The text is assigned even when the read failed part-way; only the return value tells the
    // caller that it cannot be used.
    return !in.bad();
}

// The stored name of a packaged row: its file name without the ".tmp" the
// reader added.
std::string StoredName(const PackageEntry& e) {
    const std::string file = FileNamePart(e.Path);
    // The ".tmp" is dropped only when ExtractedName turns the shorter name back into this file
    // name. For example, "a.bin.tmp" becomes "a.bin" only if ExtractedName("a.bin", attribute)
    // gives "a.bin.tmp"; otherwise the full file name is kept.
    if (file.ends_with(".tmp")) {
        const std::string stored = file.substr(0, file.size() - 4);
        if (ExtractedName(stored, e.Attribute) == file) return stored;
    }
    return file;
}

}  // namespace

std::string TrustedKeysDir() {
    return EnvOr("FWUPGRADE_TRUSTED_KEYS_DIR", "/etc/fwupgrade/trusted-keys");
}

bool SignatureRequired(bool option) {
    if (option) return true;
    std::error_code ec;
    // With an error code, a marker path that cannot be checked counts as absent rather than
    // throwing.
    return std::filesystem::exists(
        EnvOr("FWUPGRADE_REQUIRE_SIGNATURE_FILE", "/etc/fwupgrade/require-signature"), ec);
}

std::string LoadTrustedKeys(const std::vector<std::string>& files, std::vector<PublicKey>& keys,
                            std::vector<std::string>* skipped) {
    std::error_code ec;
    std::vector<std::string> installed;
    // A missing or unreadable folder sets ec and yields no entries, so only the --trusted-key
    // files remain. Sorting by path keeps the key order the same from run to run.
    for (const auto& entry : std::filesystem::directory_iterator(TrustedKeysDir(), ec))
        if (entry.path().extension() == ".pub") installed.push_back(entry.path().string());
    std::sort(installed.begin(), installed.end());
    for (const std::string& path : installed) {
        std::string text;
        PublicKey key;
        std::string why = ReadText(path, text) ? ParsePublicKey(text, key) : "unreadable";
        // A bad installed key is skipped, and noted when a list is given. A bad --trusted-key file
        // below ends loading with its message, and any keys already added stay in the vector.
        if (why.empty())
            keys.push_back(key);
        else if (skipped)
            skipped->push_back(path + ": " + why);
    }
    for (const std::string& path : files) {
        std::string text;
        if (!ReadText(path, text)) return "--trusted-key " + path + ": cannot be read";
        PublicKey key;
        if (std::string why = ParsePublicKey(text, key); !why.empty())
            return "--trusted-key " + path + ": " + why;
        keys.push_back(key);
    }
    return "";
}

std::vector<RecordFacts> ExtractedFacts(const PackageTable& table) {
    std::vector<RecordFacts> facts;
    for (int i = 0; i < table.Count; ++i) {
        const PackageEntry& e = table.Entries[static_cast<size_t>(i)];
        // Only kind-1 rows are gathered. If the file cannot be hashed, sha256 stays empty.
        if (e.Kind != 1) continue;
        RecordFacts f;
        f.name = StoredName(e);
        f.attribute = e.Attribute;
        if (auto digest = FileSha256Hex(e.Path, &f.length)) f.sha256 = *digest;
        if (IsManifestRecord(f.name, f.attribute) || IsSignatureRecord(f.name, f.attribute))
            ReadText(e.Path, f.data);
        facts.push_back(std::move(f));
    }
    return facts;
}

std::string RecheckImages(const PackageTable& table,
                          const std::vector<std::pair<std::string, RecordFacts>>& verified,
                          bool requireSignature) {
    for (int i = 0; i < table.Count; ++i) {
        const PackageEntry& row = table.Entries[static_cast<size_t>(i)];
        if (row.Kind != 1 || !(row.Attribute & ATTR_UPGRADE)) continue;
        auto then = std::find_if(verified.begin(), verified.end(),
                                 [&](const auto& v) { return v.first == row.Path; });
        // An upgrade image with no record from start-up is refused only when a signature is
        // required. A digest or length that differs from the earlier one refuses the package, and
        // the first such row decides the message.
        if (then == verified.end()) {
            if (requireSignature) return "image " + row.Path + " is not from the signed package";
            continue;
        }
        const RecordFacts& was = then->second;
        uint64_t length = 0;
        const auto digest = FileSha256Hex(row.Path, &length);
        if (!digest) return "record " + was.name + " cannot be read";
        if (*digest != was.sha256 || length != was.length)
            return "record " + was.name + " changed after start-up: SHA-256 " + *digest +
                   ", verified " + was.sha256;
    }
    return "";
}

std::optional<InputRefusal> CheckImageSha256(const std::string& hex,
                                             const std::vector<std::string>& rest) {
    std::string want = hex;
    // The digest is compared in lower case, so an upper-case --sha256 value still matches.
    for (char& c : want) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (want.size() != 64 || want.find_first_not_of("0123456789abcdef") != std::string::npos)
        return InputRefusal{kExitStartupFailed, OutcomeKind::RefusedInput,
                            "--sha256 " + hex + ": not a SHA-256 (64 hexadecimal digits)", true};
    const CommandLine c = ParseCommandLine(rest);
    if (c.imagePath.empty())
        return InputRefusal{kExitStartupFailed, OutcomeKind::RefusedInput,
                            "--sha256 needs an image named on the command line", true};
    const auto got = FileSha256Hex(c.imagePath);
    // A well-formed option on an unreadable or different image is a failed run, not an option
    // error. With optionError false, RefuseInput logs it through automation rather than printing
    // it.
    if (!got)
        return InputRefusal{kExitRunFailed, OutcomeKind::RefusedInput,
                            "--sha256: the image " + c.imagePath + " cannot be read", false};
    if (*got != want)
        return InputRefusal{
            kExitRunFailed, OutcomeKind::RefusedInput,
            "--sha256: the image " + c.imagePath + " has SHA-256 " + *got + ", not " + want, false};
    return std::nullopt;
}

std::vector<std::string> IntegrityLogLines(const IntegrityVerdict& v) {
    std::vector<std::string> lines;
    if (v.manifest)
        lines.push_back("Package manifest : " + std::to_string(v.verified.size()) +
                        " records checked");
    switch (v.signature) {
        case SignatureStatus::Absent:
            // A package of old, without either record, logs as it always did.
            if (v.manifest) lines.push_back("Package signature : none");
            break;
        case SignatureStatus::Good:
            lines.push_back("Package signature : key ID " + v.keyId + ", signature good");
            break;
        case SignatureStatus::Bad:
        case SignatureStatus::Untrusted:
            lines.push_back("Package signature : key ID " + v.keyId + ", " +
                            SignatureStatusName(v.signature));
            break;
    }
    // The refusal line comes last, after whatever manifest and signature lines apply.
    if (!v.holds()) lines.push_back("Package refused : " + v.failure);
    return lines;
}

}  // namespace fw
