// The details of a run's outcome that the log line does not need but a
// result does: the images the selection rule sends (with their SHA-256) and
// the ROM file's record.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "engine/run_outcome.h"
#include "package/package_table.h"
#include "transport/transport_job.h"

namespace fw {

// Each image of the package by its path, with its SHA-256: taken beside the
// transfer, so that the end of a run (a cancel above all) does not wait for
// a large image to be read again.
using ImageDigests = std::map<std::string, std::string>;
ImageDigests DigestImages(const PackageTable& table);

// The images `method` sends to a router with `romId`, in the order the
// selection rule picks them; digests from `known` where it has them.
std::vector<ImageRecord> SelectedImages(const std::string& method, const PackageTable& table,
                                        const std::string& romId,
                                        const ImageDigests* known = nullptr);

// Lower-case hex SHA-256 of a file's bytes; empty when it cannot be read.
std::string FileSha256(const std::string& path);

// The ROM file as it is on disk after the read; for a read that did not
// complete, `bytes` counts what its .partial holds.
RomRecord RomRecordOf(const RomJob& job, bool ok);

}  // namespace fw
