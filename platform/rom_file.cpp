#include "platform/rom_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/fatal_signals.h"

namespace fw {

namespace {

std::atomic<bool> g_namedOnly{false};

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

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// An unnamed file in the folder, or -1 with errno (EOPNOTSUPP and the like
// where the file system has none). Linking it later goes through /proc.
int OpenUnnamed(int dirFd) {
    if (g_namedOnly || ::access("/proc/self/fd", X_OK) != 0) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return ::openat(dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
}

bool NoUnnamedFiles(int err) {
    return err == EOPNOTSUPP || err == EISDIR || err == EINVAL;
}

// A new file under `name` that nobody else can have opened: what was there
// goes, and the new one is made with O_EXCL, never through a link.
int CreateNamed(int dirFd, const std::string& name) {
    ::unlinkat(dirFd, name.c_str(), 0);
    return ::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0644);
}

}  // namespace

void RomFile::UseNamedFilesOnly(bool namedOnly) {
    g_namedOnly = namedOnly;
}

std::string RomOutputProblem(const std::string& path) {
    if (path.empty()) return "no output file named";
    if (std::string refused = RefusedAt(path); !refused.empty()) return refused;
    const int dirFd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int err = dirFd < 0 ? errno : 0;
    if (dirFd >= 0) {
        // Leaves nothing behind, whatever happens meanwhile.
        const int fd = OpenUnnamed(dirFd);
        if (fd >= 0)
            ::close(fd);
        else if (!NoUnnamedFiles(errno))
            err = errno;
        else if (::faccessat(dirFd, ".", W_OK | X_OK, AT_EACCESS) != 0)
            err = errno;
        ::close(dirFd);
    }
    if (err != 0) return "cannot create a file beside " + path + " : " + Reason(err);
    return "";
}

RomFile::~RomFile() {
    if (fd_ >= 0) abort();
    release();
}

void RomFile::closeFile() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void RomFile::release() {
    closeFile();
    DropFatalSignalCleanup(cleanupSlot_);
    cleanupSlot_ = -1;
    if (dirFd_ >= 0) ::close(dirFd_);
    dirFd_ = -1;
}

bool RomFile::open(const std::string& path, Existing existing) {
    if (fd_ >= 0) abort();
    release();
    path_ = path;
    existing_ = existing;
    written_ = 0;
    error_.clear();
    temp_.clear();
    if (path.empty()) {
        error_ = "no output file named";
        return false;
    }
    if (std::string refused = RefusedAt(path); !refused.empty()) {
        error_ = refused;
        return false;
    }
    name_ = NameOf(path);
    dirFd_ = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    fd_ = dirFd_ < 0 ? -1 : OpenUnnamed(dirFd_);
    unnamed_ = fd_ >= 0;
    if (dirFd_ >= 0 && fd_ < 0 && NoUnnamedFiles(errno)) {
        fd_ = CreateNamed(dirFd_, name_ + ".partial");
        if (fd_ >= 0) {
            temp_ = path + ".partial";
            cleanupSlot_ = AddFatalSignalCleanup(dirFd_, (name_ + ".partial").c_str());
        }
    }
    if (fd_ < 0) {
        error_ = "cannot create a file beside " + path + " : " + Reason(errno);
        release();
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
            const std::string where = temp_.empty() ? "the file for " + path_ : temp_;
            error_ = "cannot write " + where + " : " + Reason(w < 0 ? errno : ENOSPC);
            return false;
        }
        bytes += w;
        n -= static_cast<size_t>(w);
        written_ += static_cast<uint64_t>(w);
    }
    return true;
}

bool RomFile::linkAs(const std::string& name, bool exclusive) {
    const std::string stage = name_ + ".partial";
    if (unnamed_) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        const std::string& first = exclusive ? name : stage;
        // A name that is the stage itself replaces an older one there.
        if (!exclusive) ::unlinkat(dirFd_, stage.c_str(), 0);
        if (::linkat(AT_FDCWD, self.c_str(), dirFd_, first.c_str(), AT_SYMLINK_FOLLOW) != 0)
            return false;
        unnamed_ = false;
        temp_ = FolderOf(path_) + "/" + first;
        if (first == name) return true;
    }
    // The data is at the stage: one rename replaces what is at `name`, so
    // that name is never missing.
    if (name != stage && ::renameat(dirFd_, stage.c_str(), dirFd_, name.c_str()) != 0) return false;
    temp_ = FolderOf(path_) + "/" + name;
    return true;
}

bool RomFile::keepPartial() {
    return linkAs(name_ + ".partial", false);
}

bool RomFile::commit() {
    if (fd_ < 0) {
        if (error_.empty()) error_ = "ROM file is not open";
        return false;
    }
    // The data must be on disk before its name says it is complete.
    if (::fsync(fd_) != 0) {
        error_ = "cannot write the file for " + path_ + " : " + Reason(errno);
        keepPartial();
        release();
        return false;
    }
    // Something may have been put at the path while the data came in.
    if (std::string refused = RefusedAt(path_); !refused.empty()) {
        error_ = refused;
        if (keepPartial()) error_ += "; the data is in " + temp_;
        release();
        return false;
    }
    struct stat st {};
    const bool there = ::fstatat(dirFd_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    // The backup is a second name for the old file (an existing one is
    // kept): the path holds the old file until the new one replaces it.
    // A backup that already exists (EEXIST) is the one kept.
    if (there && existing_ == Existing::KeepBackup && S_ISREG(st.st_mode) &&
        ::linkat(dirFd_, name_.c_str(), dirFd_, (name_ + ".BAK").c_str(), 0) != 0) {
    }
    // rename replaces a link planted meanwhile rather than following it.
    const bool linked = there ? linkAs(name_, false)
                              : linkAs(name_, true) || (errno == EEXIST && linkAs(name_, false));
    if (!linked) {
        error_ = "cannot put the data at " + path_ + " : " + Reason(errno);
        keepPartial();
        release();
        return false;
    }
    temp_.clear();
    release();
    return true;
}

std::string RomFile::abort() {
    if (fd_ < 0) return "";
    std::string kept;
    if (written_ > 0 && keepPartial())
        kept = path_ + ".partial";
    else if (!unnamed_)
        ::unlinkat(dirFd_, (name_ + ".partial").c_str(), 0);
    release();
    temp_.clear();
    return kept;
}

}  // namespace fw
