// The package's manifest and signature checked at start-up, before any
// search, and its images checked again where the run starts sending.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/input_check.h"
#include "package/integrity.h"
#include "package/package_table.h"

namespace fw {

// Where trusted public keys are installed: FWUPGRADE_TRUSTED_KEYS_DIR, else
// /etc/fwupgrade/trusted-keys (every *.pub in it).
std::string TrustedKeysDir();
// A signature is required by --require-signature or by the file
// FWUPGRADE_REQUIRE_SIGNATURE_FILE, else /etc/fwupgrade/require-signature.
bool SignatureRequired(bool option);

// The folder's keys and `files`. A named file that cannot be read or is no
// key is an error ("" or why); an unreadable key in the folder is skipped
// and said in `skipped`.
std::string LoadTrustedKeys(const std::vector<std::string>& files, std::vector<PublicKey>& keys,
                            std::vector<std::string>* skipped = nullptr);

// The package rows of `table` (kind 1), read from the extracted files.
std::vector<RecordFacts> ExtractedFacts(const PackageTable& table);

// The images of `table` still have the digests the manifest gave them: "" or
// the record that changed.
// `verified` pairs each extracted file with what it held at start-up; an
// image from elsewhere (picked by the user) passes unless a signature is
// required.
std::string RecheckImages(const PackageTable& table,
                          const std::vector<std::pair<std::string, RecordFacts>>& verified,
                          bool requireSignature);

// --sha256 HEX: the image named on the command line `rest` has that digest.
// A malformed digest, or no image named, is an option refused; another
// digest refuses the run. Before any window or packet.
std::optional<InputRefusal> CheckImageSha256(const std::string& hex,
                                             const std::vector<std::string>& rest);

// The System Log lines that say what the check found.
std::vector<std::string> IntegrityLogLines(const IntegrityVerdict& v);

}  // namespace fw
