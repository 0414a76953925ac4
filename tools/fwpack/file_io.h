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

// A file's bytes in place (mapped read-only), for reading a large package
// once without copying it; read into memory where it cannot be mapped.
class FileView {
  public:
    // Nothing, with the reason in `error`, when the file cannot be read.
    static std::optional<FileView> Open(const std::string& path, std::string& error);
    FileView(FileView&& other) noexcept;
    FileView& operator=(FileView&&) = delete;
    FileView(const FileView&) = delete;
    ~FileView();
    Bytes bytes() const { return mapped_ ? Bytes(mapped_, size_) : Bytes(copy_); }

  private:
    FileView() = default;
    const uint8_t* mapped_ = nullptr;
    size_t size_ = 0;
    std::vector<uint8_t> copy_;
};

// The permission bits of an existing file, or nothing.
std::optional<mode_t> FileMode(const std::string& path);

// Writes `parts` one after another to a new file beside `path`, then renames
// it over `path`, so readers never see half a file and a failure leaves
// nothing behind. Without `mode` the file gets 0666 less the umask.
// Returns "" or why it failed.
std::string WriteFileAtomically(const std::string& path, const std::vector<Bytes>& parts,
                                std::optional<mode_t> mode = std::nullopt);

}  // namespace fw::fwpack
