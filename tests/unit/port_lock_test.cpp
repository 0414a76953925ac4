// The boot client port's lock file lives in a folder everyone may write
// to: what another user puts at its path must neither stop a search nor be
// taken as the lock.
#include "discovery/port_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fw {
namespace {

namespace fs = std::filesystem;

TEST(PortLock, AFileThatIsNotOursIsPassedByAtOnceAndSaidOnce) {
    constexpr uint16_t kPort = 65012;  // a file of its own, not the search's
    const std::string path = PortLock::PathFor(kPort);
    const std::string target = path + ".target";
    struct Case {
        const char* name;
        std::function<bool()> plant;  // false: cannot be made here
    };
    const std::vector<Case> cases = {
        // Opening a FIFO for reading waits for a writer that never comes.
        {"fifo", [&] { return mkfifo(path.c_str(), 0666) == 0; }},
        {"link", [&] { return symlink(target.c_str(), path.c_str()) == 0; }},
        {"folder", [&] { return mkdir(path.c_str(), 0755) == 0; }},
        {"another user's file",
         [&] {
             if (geteuid() != 0) return false;
             const int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0644);
             const bool made = fd >= 0 && fchown(fd, 4242, 4242) == 0;
             if (fd >= 0) close(fd);
             return made;
         }},
    };
    std::vector<std::string> said;
    int waited = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code error;
        fs::remove_all(path, error);
        if (!c.plant()) {
            std::printf("%s: cannot be made here, not tried\n", c.name);
            continue;
        }
        alarm(10);  // a hang ends the test rather than waiting for its time-out
        const auto start = std::chrono::steady_clock::now();
        PortLock lock(
            kPort, PortLock::Mode::Exclusive, [&](int ms) { waited += ms; }, 3000,
            [&](const std::string& line) { said.push_back(line); });
        const auto took = std::chrono::steady_clock::now() - start;
        alarm(0);
        EXPECT_FALSE(lock.held());
        EXPECT_LT(took, std::chrono::milliseconds(500));
        EXPECT_EQ(waited, 0);
    }
    std::error_code error;
    fs::remove_all(path, error);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0],
              "Lock file " + path + " not used (not a plain file): the search goes on without it");

    // A plain file of ours is the lock again.
    PortLock lock(
        kPort, PortLock::Mode::Exclusive, [&](int ms) { waited += ms; }, 0);
    EXPECT_TRUE(lock.held());
    fs::remove(path, error);
}

}  // namespace
}  // namespace fw
