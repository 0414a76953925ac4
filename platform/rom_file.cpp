#include "platform/rom_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

namespace fw {

namespace {

std::string Reason(int err) {
    return std::strerror(err);
}

// Why the thing already at `path` must not be replaced, or "".
std::string RefusedAt(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "";
    if (S_ISDIR(st.st_mode)) return path + " is a folder";
    if (S_ISLNK(st.st_mode)) return path + " is a symbolic link (not followed)";
    if (!S_ISREG(st.st_mode)) return path + " is not a regular file";
    return "";
}

// A new file beside `path` that nobody else can have opened: O_EXCL with a
// name no earlier run left behind, and never through a link.
int CreateBeside(const std::string& path, std::string& temp, int& err) {
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    for (int attempt = 0; attempt < 8; ++attempt) {
        char suffix[40];
        std::snprintf(suffix, sizeof suffix, ".incomplete-%x-%x", random(), counter++);
        temp = path + suffix;
        const int fd =
            ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) return fd;
        err = errno;
        if (err != EEXIST) break;
    }
    temp.clear();
    return -1;
}

// Moves an existing file out of the way without ever replacing an earlier
// backup: when path + ".BAK" is taken the move fails, and the file is then
// replaced, as it always was.
void KeepBackup(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    const std::string bak = path + ".BAK";
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, bak.c_str(), RENAME_NOREPLACE) == 0) return;
    if (errno != EINVAL && errno != ENOSYS) return;
    // A file system without the no-replace move: check, then move.
    if (::access(bak.c_str(), F_OK) != 0) ::rename(path.c_str(), bak.c_str());
}

}  // namespace

std::string RomOutputProblem(const std::string& path) {
    if (path.empty()) return "no output file named";
    if (std::string refused = RefusedAt(path); !refused.empty()) return refused;
    std::string temp;
    int err = 0;
    const int fd = CreateBeside(path, temp, err);
    if (fd < 0) return "cannot create a file beside " + path + " : " + Reason(err);
    ::close(fd);
    ::unlink(temp.c_str());
    return "";
}

RomFile::~RomFile() {
    if (fd_ >= 0) abort();
}

void RomFile::closeFile() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool RomFile::open(const std::string& path, Existing existing) {
    if (fd_ >= 0) abort();
    path_ = path;
    existing_ = existing;
    written_ = 0;
    error_.clear();
    if (path.empty()) {
        error_ = "no output file named";
        return false;
    }
    if (std::string refused = RefusedAt(path); !refused.empty()) {
        error_ = refused;
        return false;
    }
    int err = 0;
    fd_ = CreateBeside(path, temp_, err);
    if (fd_ < 0) {
        error_ = "cannot create a file beside " + path + " : " + Reason(err);
        return false;
    }
    return true;
}

bool RomFile::write(const void* data, size_t n) {
    if (fd_ < 0) {
        if (error_.empty()) error_ = "ROM file is not open";
        return false;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (n > 0) {
        const ssize_t w = ::write(fd_, bytes, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            error_ = "cannot write " + temp_ + " : " + Reason(w < 0 ? errno : ENOSPC);
            return false;
        }
        bytes += w;
        n -= static_cast<size_t>(w);
        written_ += static_cast<uint64_t>(w);
    }
    return true;
}

bool RomFile::commit() {
    if (fd_ < 0) {
        if (error_.empty()) error_ = "ROM file is not open";
        return false;
    }
    // The data must be on disk before its name says it is complete.
    if (::fsync(fd_) != 0) {
        error_ = "cannot write " + temp_ + " : " + Reason(errno);
        closeFile();
        return false;
    }
    closeFile();
    // Something may have been put at the path while the data came in.
    if (std::string refused = RefusedAt(path_); !refused.empty()) {
        error_ = refused + "; the data is in " + temp_;
        return false;
    }
    if (existing_ == Existing::KeepBackup) KeepBackup(path_);
    // rename replaces a link planted meanwhile rather than following it.
    if (::rename(temp_.c_str(), path_.c_str()) != 0) {
        error_ = "cannot rename " + temp_ + " to " + path_ + " : " + Reason(errno);
        return false;
    }
    temp_.clear();
    return true;
}

std::string RomFile::abort() {
    if (temp_.empty()) return "";
    closeFile();
    std::string kept;
    if (written_ > 0) {
        const std::string partial = path_ + ".partial";
        if (::rename(temp_.c_str(), partial.c_str()) == 0) kept = partial;
    }
    if (kept.empty()) ::unlink(temp_.c_str());
    temp_.clear();
    return kept;
}

}  // namespace fw
