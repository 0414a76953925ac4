// Whole-file reads and all-or-nothing writes for fwpack's inputs and outputs.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/byte_order.h"

namespace fw::fwpack {

// The file's bytes, or nothing with the reason in `error`.
std::optional<std::vector<uint8_t>> ReadWholeFile(const std::string& path, std::string& error);

// The permission bits of an existing file, or nothing.
std::optional<mode_t> FileMode(const std::string& path);

// Writes `parts` one after another to a new file beside `path`, then renames
// it over `path`, so readers never see half a file and a failure leaves
// nothing behind. Without `mode` the file gets 0666 less the umask.
// Returns "" or why it failed.
std::string WriteFileAtomically(const std::string& path, const std::vector<Bytes>& parts,
                                std::optional<mode_t> mode = std::nullopt);

}  // namespace fw::fwpack
