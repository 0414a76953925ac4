#include "platform/temp_dir.h"

#include "platform/fatal_signals.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>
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
// checks it is the private folder it should be.
int OpenOwnFolder(const char* path, std::string* error) {
    const int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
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

}  // namespace

std::unique_ptr<TempDir> TempDir::Create(const std::string& root, std::string* error) {
    std::string pattern = root;
    while (pattern.size() > 1 && pattern.back() == '/') pattern.pop_back();
    pattern += "/fwupgrade-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {  // mkdtemp makes the folder with mode 0700
        if (error) *error = std::string(std::strerror(errno));
        return nullptr;
    }
    const std::string path = buf.data();
    const size_t slash = path.rfind('/');
    const int folderFd = OpenOwnFolder(path.c_str(), error);
    if (folderFd < 0) return nullptr;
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
