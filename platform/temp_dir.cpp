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
    return std::unique_ptr<TempDir>(new TempDir(buf.data()));
}

void TempDir::setSignalHook(void (*hook)()) {
    SetFatalSignalFlush(hook);
}

void TempDir::removeOnSignals() {
    if (guarded_) return;
    const size_t slash = path_.rfind('/');
    const std::string parent = slash == 0 ? "/" : path_.substr(0, slash);
    parentFd_ = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    folderFd_ = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd_ < 0 || folderFd_ < 0) return;
    cleanupSlot_ = AddFatalSignalCleanup(parentFd_, path_.c_str() + slash + 1, folderFd_);
    if (cleanupSlot_ < 0) return;
    guarded_ = true;
    InstallFatalSignalHandler();
}

TempDir::~TempDir() {
    if (guarded_) {
        ReleaseFatalSignalHandler();
        DropFatalSignalCleanup(cleanupSlot_);
    }
    if (parentFd_ >= 0) close(parentFd_);
    if (folderFd_ >= 0) close(folderFd_);
    // Whatever is still inside was ours: remove it, then the folder.
    int fd = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        EmptyFolder(fd);
        close(fd);
    }
    rmdir(path_.c_str());
}

}  // namespace fw
