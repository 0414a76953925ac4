/*
 * POSIX file helpers for fwpack. ReadWholeFile reads a regular file into one buffer. FileView maps
 * a file read-only and falls back to ReadWholeFile when it cannot. FileMode reads a file's
 * permission bits. WriteFileAtomically writes to a temporary file beside the target, syncs it and
 * renames it into place. Failures come back as text naming the path, followed by strerror of
 * errno.
 */
#include "tools/fwpack/file_io.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace fw::fwpack {

namespace {

// Reads errno, so it must run before any other call that may change errno.
std::string SystemError() {
    return std::strerror(errno);
}

// Loops until every byte is written, since write may accept only part of the buffer. EINTR is
// retried. A return of 0 counts as failure, so the loop cannot spin without progress.
bool WriteAll(int fd, Bytes bytes) {
    const uint8_t* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// umask can only be read by setting it, so it is set to 0 and restored at once. For example, with
// a umask of 022 the result is 0644.
mode_t DefaultMode() {
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

std::optional<std::vector<uint8_t>> ReadWholeFile(const std::string& path, std::string& error) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + path + ": " + SystemError();
        return std::nullopt;
    }
    struct stat st {};
    // Rejects devices, pipes and directories, since their st_size says nothing about how much can
    // be read.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = path + " is not a regular file";
        close(fd);
        return std::nullopt;
    }
    // Read straight into a buffer of the file's size (one more byte shows
    // a file that grew meanwhile): a package is tens of megabytes, and
    // copying it again at every doubling costs as much as hashing it.
    std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size) + 1);
    size_t got = 0;
    for (;;) {
        // The buffer doubles only if the file grew past its stat size. For example, a 1000-byte
        // file gets a 1001-byte buffer. After 1000 bytes, the next read returns 0, and the buffer
        // is trimmed to 1000.
        if (got == bytes.size()) bytes.resize(bytes.size() * 2);
        ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = "cannot read " + path + ": " + SystemError();
            close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    bytes.resize(got);
    return bytes;
}

// Maps only a regular, non-empty file. An empty file, a failed mmap or a failed open falls through
// to ReadWholeFile, which also supplies the error text. The descriptor is closed right away, since
// a mapping stays valid after its descriptor is closed.
std::optional<FileView> FileView::Open(const std::string& path, std::string& error) {
    FileView view;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        void* p = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (p != MAP_FAILED) {
            view.mapped_ = static_cast<const uint8_t*>(p);
            view.size_ = static_cast<size_t>(st.st_size);
        }
    }
    if (fd >= 0) close(fd);
    if (view.mapped_) return view;
    auto bytes = ReadWholeFile(path, error);
    if (!bytes) return std::nullopt;
    view.copy_ = std::move(*bytes);
    return view;
}

// The moved-from view is left with a null mapping, so its destructor does not unmap what the new
// view now owns.
FileView::FileView(FileView&& other) noexcept
    : mapped_(std::exchange(other.mapped_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      copy_(std::move(other.copy_)) {}

FileView::~FileView() {
    if (mapped_) munmap(const_cast<uint8_t*>(mapped_), size_);
}

// The 07777 mask keeps the permission bits together with the setuid, setgid and sticky bits, and
// drops the file-type bits.
std::optional<mode_t> FileMode(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return std::nullopt;
    return st.st_mode & 07777;
}

// The steps run in order: write the parts, set the mode, fsync, close, rename. Each step runs only
// if all earlier ones succeeded, but close always runs. fsync comes before rename so that the name
// never points at data not yet on disk. On any failure the temporary file is unlinked.
std::string WriteFileAtomically(const std::string& path, const std::vector<Bytes>& parts,
                                std::optional<mode_t> mode) {
    // Beside the target, so the rename stays within one file system.
    std::string temp = path + ".fwpack-XXXXXX";
    // mkostemp replaces the XXXXXX suffix in place, so temp then holds the real name used by the
    // later steps.
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return "cannot create a file beside " + path + ": " + SystemError();
    std::string why;
    for (const auto& part : parts)
        if (why.empty() && !WriteAll(fd, part)) why = "cannot write " + temp + ": " + SystemError();
    if (why.empty() && fchmod(fd, mode.value_or(DefaultMode())) != 0)
        why = "cannot set the mode of " + temp + ": " + SystemError();
    if (why.empty() && fsync(fd) != 0) why = "cannot write " + temp + ": " + SystemError();
    if (close(fd) != 0 && why.empty()) why = "cannot write " + temp + ": " + SystemError();
    if (why.empty() && rename(temp.c_str(), path.c_str()) != 0)
        why = "cannot replace " + path + ": " + SystemError();
    if (!why.empty()) unlink(temp.c_str());
    return why;
}

}  // namespace fw::fwpack
