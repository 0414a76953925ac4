// The details of a run's outcome that the log line does not need but a
// result does: the kind of ending a transport's result means, the images
// the selection rule sends (with their SHA-256), the ROM file's record and
// the name of each state as a phase.
#pragma once

#include <string>
#include <vector>

#include "app/run_codes.h"
#include "engine/run_outcome.h"
#include "package/package_table.h"
#include "package/transport_job.h"

namespace fw {

// "TFTP", "HTTP" or "FTP" and what its transport returned; `ok` is the
// run's verdict (a transfer that went well may still lack a section).
OutcomeKind TransferKind(const std::string& method, const TransportResult& r, bool ok);

// The images `method` sends to a router with `romId`, in the order the
// selection rule picks them.
std::vector<ImageRecord> SelectedImages(const std::string& method, const PackageTable& table,
                                        const std::string& romId);

// Lower-case hex SHA-256 of a file's bytes; empty when it cannot be read.
std::string FileSha256(const std::string& path);

// The ROM file as it is on disk after the read.
RomRecord RomRecordOf(const RomJob& job, bool ok);

const char* PhaseName(UpgradeState state);

}  // namespace fw
