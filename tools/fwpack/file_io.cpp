#include "tools/fwpack/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace fw::fwpack {

namespace {

std::string SystemError() {
    return std::strerror(errno);
}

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
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = path + " is not a regular file";
        close(fd);
        return std::nullopt;
    }
    std::vector<uint8_t> bytes;
    uint8_t buf[1 << 16];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = "cannot read " + path + ": " + SystemError();
            close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), buf, buf + n);
    }
    close(fd);
    return bytes;
}

std::optional<mode_t> FileMode(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return std::nullopt;
    return st.st_mode & 07777;
}

std::string WriteFileAtomically(const std::string& path, const std::vector<Bytes>& parts,
                                std::optional<mode_t> mode) {
    // Beside the target, so the rename stays within one file system.
    std::string temp = path + ".fwpack-XXXXXX";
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
