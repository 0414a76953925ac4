#include "platform/temp_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

namespace {

// State for the signal handler: only async-signal-safe calls use it.
int g_guardedFd = -1;
void (*volatile g_signalHook)() = nullptr;
char g_guardedPath[PATH_MAX];

struct LinuxDirent64 {
    ino64_t d_ino;
    off64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

// Removes every entry of the folder. Removing while reading may hide entries
// from the same pass, so passes repeat until one removes nothing.
void EmptyFolderFd(int dirFd) {
    alignas(8) char buf[4096];
    for (int pass = 0; pass < 16; ++pass) {
        lseek(dirFd, 0, SEEK_SET);
        int removed = 0;
        for (;;) {
            long n = syscall(SYS_getdents64, dirFd, buf, sizeof buf);
            if (n <= 0) break;
            for (long pos = 0; pos < n;) {
                auto* d = reinterpret_cast<LinuxDirent64*>(buf + pos);
                if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0 &&
                    unlinkat(dirFd, d->d_name, 0) == 0)
                    ++removed;
                pos += d->d_reclen;
            }
        }
        if (removed == 0) return;
    }
}

void OnFatalSignal(int sig) {
    if (g_signalHook) g_signalHook();
    if (g_guardedFd >= 0) {
        EmptyFolderFd(g_guardedFd);
        rmdir(g_guardedPath);
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

constexpr int kGuardedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

}  // namespace

void TempDir::setSignalHook(void (*hook)()) {
    g_signalHook = hook;
}

void TempDir::removeOnSignals() {
    if (path_.size() >= sizeof g_guardedPath) return;
    int fd = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    std::memcpy(g_guardedPath, path_.c_str(), path_.size() + 1);
    g_guardedFd = fd;
    guarded_ = true;
    struct sigaction sa {};
    sa.sa_handler = OnFatalSignal;
    sigemptyset(&sa.sa_mask);
    for (int s : kGuardedSignals) sigaction(s, &sa, nullptr);
}

TempDir::~TempDir() {
    if (guarded_) {
        for (int s : kGuardedSignals) signal(s, SIG_DFL);
        close(g_guardedFd);
        g_guardedFd = -1;
    }
    // Whatever is still inside was ours: remove it, then the folder.
    int fd = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        EmptyFolderFd(fd);
        close(fd);
    }
    rmdir(path_.c_str());
}

}  // namespace fw
