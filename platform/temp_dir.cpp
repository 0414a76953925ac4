#include "platform/temp_dir.h"

#include "platform/fatal_signals.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>

extern char** environ;

namespace fw {

std::string TempRoot(const std::vector<std::string>& env) {
    auto lookup = [&](const char* name, bool ignoreCase) -> const std::string* {
        size_t n = std::strlen(name);
        for (const auto& e : env) {
            if (e.size() > n && e[n] == '=' &&
                (ignoreCase ? strncasecmp(e.c_str(), name, n) == 0 : e.compare(0, n, name) == 0))
                return &e;
        }
        return nullptr;
    };
    for (auto [name, ignoreCase] : {std::pair{"TEMP", true}, std::pair{"TMPDIR", false}}) {
        if (const std::string* e = lookup(name, ignoreCase)) {
            std::string value = e->substr(std::strlen(name) + 1);
            if (!value.empty()) return value;
        }
    }
    return "/tmp";
}

std::string TempRootFromEnvironment() {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
    return TempRoot(env);
}

namespace {

// Opens what mkdtemp just made, never through a link put in its place, and
// checks it is the private folder it should be. `gone`: it was not there.
int OpenOwnFolder(const char* path, std::string* error, bool* gone) {
    const int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *gone = errno == ENOENT;
        if (error) *error = std::strerror(errno);
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & 077) != 0) {
        if (error) *error = std::string(path) + " is not a private folder of this user";
        close(fd);
        return -1;
    }
    return fd;
}

constexpr char kPrefix[] = "fwupgrade-";
constexpr size_t kPrefixSize = sizeof kPrefix - 1;
constexpr size_t kRandomSize = 6;  // mkdtemp's XXXXXX
// A run makes no folders inside its own; whatever a stale one holds is
// removed to this depth.
constexpr int kMaxDepth = 8;

// "fwupgrade-" and the six letters or digits mkdtemp puts in.
bool IsOurName(const char* name) {
    if (std::strncmp(name, kPrefix, kPrefixSize) != 0) return false;
    const char* rest = name + kPrefixSize;
    if (std::strlen(rest) != kRandomSize) return false;
    for (const char* c = rest; *c; ++c)
        if (!std::isalnum(static_cast<unsigned char>(*c))) return false;
    return true;
}

// The names in an open folder, read through a descriptor of their own.
std::vector<std::string> Names(int folderFd) {
    std::vector<std::string> names;
    const int fd = openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return names;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return names;
    }
    while (const dirent* e = readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    closedir(dir);
    return names;
}

// Empties a folder, what is in its folders too; a link is removed, never
// followed.
void RemoveContents(int folderFd, int depth) {
    for (const std::string& name : Names(folderFd)) {
        if (unlinkat(folderFd, name.c_str(), 0) == 0 || errno != EISDIR || depth >= kMaxDepth)
            continue;
        const int inner =
            openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (inner < 0) continue;
        RemoveContents(inner, depth + 1);
        close(inner);
        unlinkat(folderFd, name.c_str(), AT_REMOVEDIR);
    }
}

// Removes `name` in `rootFd` when it is a stale folder of ours: a private
// folder of this user (as mkdtemp makes it) that no run holds locked.
bool RemoveIfStale(int rootFd, const char* name) {
    const int fd = openat(rootFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    bool removed = false;
    struct stat held {};
    struct stat now {};
    // The lock is taken before anything is removed, and kept until the
    // folder is gone: a run that makes its folder checks, once it holds the
    // lock, that the folder is still there (TempDir::Create).
    if (fstat(fd, &held) == 0 && S_ISDIR(held.st_mode) && held.st_uid == geteuid() &&
        (held.st_mode & 077) == 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &held) == 0 &&
        held.st_nlink > 0 && fstatat(rootFd, name, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        now.st_dev == held.st_dev && now.st_ino == held.st_ino) {
        RemoveContents(fd, 0);
        removed = unlinkat(rootFd, name, AT_REMOVEDIR) == 0;
    }
    close(fd);
    return removed;
}

}  // namespace

int RemoveStaleTempDirs(const std::string& root) {
    const int rootFd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) return 0;
    int removed = 0;
    for (const std::string& name : Names(rootFd))
        if (IsOurName(name.c_str()) && RemoveIfStale(rootFd, name.c_str())) ++removed;
    close(rootFd);
    return removed;
}

std::unique_ptr<TempDir> TempDir::Create(const std::string& root, std::string* error) {
    std::string pattern = root;
    while (pattern.size() > 1 && pattern.back() == '/') pattern.pop_back();
    pattern += std::string("/") + kPrefix + "XXXXXX";
    std::string path;
    int folderFd = -1;
    // Another run that clears stale folders may take a new one for stale
    // (and remove it) before its lock is ours: then another name is made.
    for (int attempt = 0; attempt < 8 && folderFd < 0; ++attempt) {
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data())) {  // mkdtemp makes the folder with mode 0700
            if (error) *error = std::string(std::strerror(errno));
            return nullptr;
        }
        path = buf.data();
        bool gone = false;
        folderFd = OpenOwnFolder(path.c_str(), error, &gone);
        if (gone) continue;
        if (folderFd < 0) return nullptr;
        // A system without flock here keeps the folder unlocked.
        const bool locked = flock(folderFd, LOCK_EX | LOCK_NB) == 0;
        struct stat st {};
        if ((!locked && errno == EWOULDBLOCK) ||
            (locked && (fstat(folderFd, &st) != 0 || st.st_nlink == 0))) {
            close(folderFd);  // the other run removes it
            folderFd = -1;
        }
    }
    if (folderFd < 0) {
        if (error) *error = "no folder of its own could be kept";
        return nullptr;
    }
    const size_t slash = path.rfind('/');
    const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    const int parentFd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0) {
        if (error) *error = std::strerror(errno);
        close(folderFd);
        rmdir(path.c_str());
        return nullptr;
    }
    return std::unique_ptr<TempDir>(new TempDir(path, parentFd, folderFd));
}

void TempDir::setSignalHook(void (*hook)()) {
    SetFatalSignalFlush(hook);
}

void TempDir::removeOnSignals() {
    if (guarded_) return;
    cleanupSlot_ = AddFatalSignalCleanup(parentFd_, name(), folderFd_);
    if (cleanupSlot_ < 0) return;
    guarded_ = true;
    InstallFatalSignalHandler();
}

const char* TempDir::name() const {
    return path_.c_str() + path_.rfind('/') + 1;
}

TempDir::~TempDir() {
    if (guarded_) {
        ReleaseFatalSignalHandler();
        DropFatalSignalCleanup(cleanupSlot_);
    }
    // Whatever is inside was ours: remove it, then the folder, through the
    // descriptors taken at the start (a link put at the path is not
    // followed: removing a link as a folder fails).
    EmptyFolder(folderFd_);
    unlinkat(parentFd_, name(), AT_REMOVEDIR);
    close(folderFd_);
    close(parentFd_);
}

}  // namespace fw
