// Writing ROM data read back from a router without ever leaving a file that
// looks complete but is not, and without writing where the path should not
// lead: the data goes to a new file beside the output path and is renamed
// into place only when the read is complete.
//
// A folder or a symbolic link at the output path is refused (a link is never
// followed, even one that points nowhere). When a read fails, the data that
// did arrive is kept as path + ".partial" (removed when nothing arrived): a
// backup that broke off is still worth having from a router that is dying,
// and that name cannot be mistaken for a complete backup.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fw {

// Why `path` cannot take a ROM file, or "" when it can: a folder, a link,
// something other than a regular file at the path, or a folder beside it
// where no new file can be made (the reason then ends with strerror's text).
// Makes and removes a probe file beside the path to find out.
std::string RomOutputProblem(const std::string& path);

class RomFile {
  public:
    // What happens to a regular file already at the output path on commit.
    enum class Existing {
        Replace,     // replaced by the new data
        KeepBackup,  // first renamed to path + ".BAK" (an existing .BAK is kept;
                     // the file is then replaced)
    };

    RomFile() = default;
    ~RomFile();  // aborts when neither commit nor abort was called
    RomFile(const RomFile&) = delete;
    RomFile& operator=(const RomFile&) = delete;

    // Makes the new file beside `path`. False, with error(), when the path
    // is refused or the file cannot be made.
    bool open(const std::string& path, Existing existing);
    // Appends all `n` bytes. False, with error(), when they cannot be written.
    bool write(const void* data, size_t n);
    // Flushes the data and renames it into place. False, with error(), when
    // that fails; the complete data then stays at tempPath().
    bool commit();
    // Ends a read that did not complete: keeps what arrived as
    // path + ".partial" and returns that name, or removes the new file and
    // returns "" when nothing arrived (or it cannot be kept).
    std::string abort();

    const std::string& error() const { return error_; }
    const std::string& path() const { return path_; }
    const std::string& tempPath() const { return temp_; }
    uint64_t written() const { return written_; }

  private:
    void closeFile();

    std::string path_;
    std::string temp_;
    std::string error_;
    Existing existing_ = Existing::Replace;
    int fd_ = -1;
    uint64_t written_ = 0;
};

}  // namespace fw
