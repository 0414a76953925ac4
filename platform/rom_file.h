// Writing ROM data read back from a router without ever leaving a file that
// looks complete but is not, and without writing where the path should not
// lead: the data goes to an unnamed file in the output folder (O_TMPFILE)
// and gets the output name only when the read is complete, by a link or one
// rename, so the path never vanishes and no signal, not even SIGKILL, can
// leave a name other than the path, path + ".partial" or path + ".BAK".
// Where the file system has no unnamed files the data goes to
// path + ".partial" itself, which the fatal-signal handler removes.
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
        KeepBackup,  // first linked as path + ".BAK" (an existing .BAK is kept;
                     // the file is then replaced)
    };

    RomFile() = default;
    ~RomFile();  // aborts when neither commit nor abort was called
    RomFile(const RomFile&) = delete;
    RomFile& operator=(const RomFile&) = delete;

    // Makes the new file in the folder of `path`. False, with error(), when
    // the path is refused or the file cannot be made.
    bool open(const std::string& path, Existing existing);
    // Appends all `n` bytes. False, with error(), when they cannot be written.
    bool write(const void* data, size_t n);
    // Flushes the data and puts it at the path. False, with error(), when
    // that fails; the complete data is then kept at tempPath().
    bool commit();
    // Ends a read that did not complete: keeps what arrived as
    // path + ".partial" and returns that name, or removes the new file and
    // returns "" when nothing arrived (or it cannot be kept).
    std::string abort();

    const std::string& error() const { return error_; }
    const std::string& path() const { return path_; }
    // Where the data is while it comes in ("" for an unnamed file), or
    // where it was kept when commit failed.
    const std::string& tempPath() const { return temp_; }
    uint64_t written() const { return written_; }

    // For tests: behave as on a file system without unnamed files.
    static void UseNamedFilesOnly(bool namedOnly);

  private:
    // Gives the data the name `name` in the folder (replacing nothing when
    // `exclusive`, else replacing what is there in one rename).
    bool linkAs(const std::string& name, bool exclusive);
    bool keepPartial();
    void closeFile();
    void release();

    std::string path_;
    std::string temp_;
    std::string error_;
    Existing existing_ = Existing::Replace;
    int fd_ = -1;
    int dirFd_ = -1;
    std::string name_;      // the path's last part
    bool unnamed_ = false;  // O_TMPFILE: the data has no name yet
    int cleanupSlot_ = -1;  // the named file, for the signal handler
    uint64_t written_ = 0;
};

}  // namespace fw
