// A fatal signal: taken by the main thread only, with every other signal
// held off meanwhile; one inherited as ignored stays ignored; the lines
// logged before it all get out, even past a writer stuck on a full pipe;
// and the signals are as they were once the guard is gone. Each case runs
// in a child process, which the signal may end.
#include "platform/fatal_signals.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <QCoreApplication>

#include "platform/automation.h"
#include "platform/qt/interrupt_notice.h"
#include "platform/qt/json_lines.h"
#include "platform/temp_dir.h"

namespace fw {
namespace {

// Runs `body` in a child; its wait status.
int InChild(const std::function<int()>& body) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

bool HandlerIs(int sig, void (*handler)(int)) {
    struct sigaction sa {};
    sigaction(sig, nullptr, &sa);
    return sa.sa_handler == handler;
}

void Noted(int) {}

TEST(FatalSignals, AnIgnoredSignalStaysIgnoredAndTheGuardPutsBackWhatItFound) {
    const int status = InChild([] {
        signal(SIGHUP, SIG_IGN);  // as nohup leaves it
        signal(SIGINT, Noted);    // a handler of somebody else's
        std::string error;
        auto dir = TempDir::Create("/tmp", &error);
        if (!dir) return 10;
        const std::string path = dir->path();
        dir->removeOnSignals();
        if (!HandlerIs(SIGHUP, SIG_IGN)) return 11;
        kill(getpid(), SIGHUP);
        if (!std::filesystem::exists(path)) return 12;
        // Every signal is held off while the handler runs.
        struct sigaction sa {};
        sigaction(SIGTERM, nullptr, &sa);
        for (int s = 1; s < 32; ++s)  // the standard signals
            if (s != SIGKILL && s != SIGSTOP && !sigismember(&sa.sa_mask, s)) return 13;
        dir.reset();
        if (!HandlerIs(SIGINT, Noted) || !HandlerIs(SIGTERM, SIG_DFL) ||
            !HandlerIs(SIGHUP, SIG_IGN))
            return 14;
        return 0;
    });
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The --json run's notice, installed over the temporary folder's handler as
// the program does: SIGHUP and SIGQUIT come to the window's thread as SIGINT
// and SIGTERM do, the process going on; SIGINT inherited as ignored stays
// ignored and is never noticed.
TEST(FatalSignals, TheInterruptNoticeTakesEveryGuardedSignalButAnIgnoredOne) {
    for (const int sig : kGuardedSignals) {
        const int status = InChild([sig] {
            signal(SIGINT, SIG_IGN);  // as `trap "" INT` leaves it
            std::string error;
            auto dir = TempDir::Create("/tmp", &error);
            if (!dir) return 10;
            dir->removeOnSignals();
            int argc = 1;
            char name[] = "fatal_signals_test";
            char* argv[] = {name, nullptr};
            QCoreApplication app(argc, argv);
            int noticed = 0;
            CatchInterruptOnce([&noticed](int s) { noticed = s; });
            if (!HandlerIs(SIGINT, SIG_IGN)) return 11;
            kill(getpid(), sig);
            const auto until = std::chrono::steady_clock::now() +
                               std::chrono::milliseconds(sig == SIGINT ? 300 : 2000);
            while (noticed == 0 && std::chrono::steady_clock::now() < until)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            if (sig == SIGINT) return noticed == 0 && std::filesystem::exists(dir->path()) ? 0 : 12;
            return noticed == sig ? 0 : 13;
        });
        ASSERT_TRUE(WIFEXITED(status)) << strsignal(sig) << ": " << status;
        EXPECT_EQ(WEXITSTATUS(status), 0) << strsignal(sig);
    }
}

// The guarded signals blocked in the thread `tid` of this process.
bool BlocksGuarded(long tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("SigBlk:", 0) != 0) continue;
        const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
        for (int s : kGuardedSignals)
            if (!(mask & (1ULL << (s - 1)))) return false;
        return true;
    }
    return false;
}

TEST(FatalSignals, TheLogFlusherNeverTakesOne) {
    const int status = InChild([] {
        std::FILE* out = std::tmpfile();
        Automation a(true, out, nullptr);
        a.log("started");
        // Only once the flusher has written is it surely past its start.
        for (int i = 0; i < 200 && std::ftell(out) == 0; ++i) {
            usleep(10000);
            std::fseek(out, 0, SEEK_END);
        }
        int others = 0;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            const long tid = std::stol(task.path().filename());
            if (tid == getpid()) continue;
            ++others;
            if (!BlocksGuarded(tid)) return 20;
        }
        return others > 0 ? 0 : 21;
    });
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

int g_reportFd = -1;

TEST(FatalSignals, OneThatLandsOnAnotherThreadIsHandledByTheMainThread) {
#if defined(__SANITIZE_THREAD__)
    // The thread checker takes every signal itself and hands it on later, at
    // a call of its choosing on the thread it landed on: whether the kernel
    // runs the handler on the main thread is not what it shows (a third of
    // runs lost the signal with the helper thread). The plain build runs it.
    GTEST_SKIP() << "signals are re-dispatched by the thread checker";
#endif
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const int status = InChild([&] {
        g_reportFd = report[1];
        TempDir::setSignalHook([] {
            const long ids[2] = {getpid(), syscall(SYS_gettid)};
            (void)!write(g_reportFd, ids, sizeof ids);
        });
        std::string error;
        auto dir = TempDir::Create("/tmp", &error);
        dir->removeOnSignals();
        // A thread started without the block, as a library might.
        std::thread([] { syscall(SYS_tgkill, getpid(), syscall(SYS_gettid), SIGTERM); }).join();
        for (int i = 0; i < 100; ++i) usleep(10000);
        return 30;
    });
    close(report[1]);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    long ids[2] = {0, 1};
    ASSERT_EQ(read(report[0], ids, sizeof ids), static_cast<ssize_t>(sizeof ids));
    EXPECT_EQ(ids[1], ids[0]) << "handled on a thread other than the main one";
    EXPECT_EQ(read(report[0], ids, sizeof ids), 0) << "handled twice";
    close(report[0]);
}

Automation* g_automation = nullptr;

// Where the lines under test go: the headless output, or the --json events.
enum class Output { Headless, Json };

std::string Expected(Output output, const std::string& text) {
    return output == Output::Headless ? "log: " + text + "\n"
                                      : R"({"text":")" + text + R"(","type":"log"})" + "\n";
}

class FatalSignalsLines : public ::testing::TestWithParam<Output> {};

TEST_P(FatalSignalsLines, NoLoggedLineIsLostWhenTheWriterIsStuck) {
    const Output output = GetParam();
    int lines[2];
    ASSERT_EQ(pipe(lines), 0);
    // The smallest pipe: the flusher's batch cannot get through until
    // somebody reads, and nobody reads until the child is gone.
    ASSERT_GT(fcntl(lines[1], F_SETPIPE_SZ, 4096), 0);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    constexpr int kLines = 200;
    auto text = [](int i) {
        return std::string(i < kLines / 2 ? "first " : "then ") + std::to_string(i) +
               std::string(40, '.');
    };
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(lines[0]);
        close(ready[0]);
        std::string error;
        auto dir = TempDir::Create("/tmp", &error);
        std::FILE* out = fdopen(lines[1], "w");
        std::FILE* human = output == Output::Headless ? out : std::fopen("/dev/null", "w");
        g_automation = new Automation(true, human, nullptr);
        if (output == Output::Json) new JsonLines(out, *g_automation);
        TempDir::setSignalHook([] { g_automation->flushFromSignal(); });
        dir->removeOnSignals();
        for (int i = 0; i < kLines / 2; ++i) g_automation->log(text(i));
        usleep(300000);  // the flusher is now stuck in its write
        for (int i = kLines / 2; i < kLines; ++i) g_automation->log(text(i));
        (void)!write(ready[1], "r", 1);
        kill(getpid(), SIGTERM);
        _exit(40);
    }
    close(lines[1]);
    close(ready[1]);
    // Nothing is read before the signal is sent.
    char r;
    ASSERT_EQ(read(ready[0], &r, 1), 1);
    close(ready[0]);
    std::string all;
    char buf[4096];
    ssize_t n;
    while ((n = read(lines[0], buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(n));
    close(lines[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    for (int i = 0; i < kLines; ++i)
        EXPECT_NE(all.find(Expected(output, text(i))), std::string::npos)
            << "lost: " << Expected(output, text(i));
}

INSTANTIATE_TEST_SUITE_P(Outputs, FatalSignalsLines,
                         ::testing::Values(Output::Headless, Output::Json), [](const auto& info) {
                             return info.param == Output::Headless ? "Headless" : "Json";
                         });

}  // namespace
}  // namespace fw
