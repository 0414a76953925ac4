// The manifest and signature records of a package: made by build, pack and
// sign, shown by list, exported for minisign by manifest.
#pragma once

#include <string>
#include <vector>

#include "package/integrity.h"
#include "package/package_format.h"
#include "tools/fwpack/found_package.h"

namespace fw::fwpack {

// The records of a sound package, as the files they were made from.
std::vector<PackageFile> RecordsOf(Bytes file, const FoundPackage& found);
std::vector<RecordFacts> FactsOf(const std::vector<PackageFile>& files);

// Drops any manifest and signature record from `files`, then appends a new
// manifest and, with `key` or `minisig` (a signature file made elsewhere), a
// signature record. Returns "" or why not.
std::string SealFiles(std::vector<PackageFile>& files, const SecretKey* key,
                      const std::string* minisig = nullptr);

// The manifest a signature of these files must cover.
std::string ManifestText(const std::vector<PackageFile>& files);

// Reads keys from their files; "" or why not.
std::string LoadSecretKey(const std::string& path, SecretKey& key);
std::string LoadPublicKey(const std::string& path, PublicKey& key);

}  // namespace fw::fwpack
