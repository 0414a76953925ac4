// FTP benchmark on loopback against vsftpd: a large file stored (STOR) and
// retrieved (RETR) through FtpClient, with its status and packet events on,
// under the event loop as in the program, and the same transfers by
// curl -P (active mode). Prints each median time and the ratio ours / curl.
// curl's times include starting it; ours include login and QUIT. Also
// prints the longest gap between the ticks of a 1 ms timer during our STORs:
// how long the window could have been kept waiting.
//
// bench_ftp --vsftpd=PATH [--size-mib=64] [--reps=5] [--work=DIR]
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ftp/ftp_client.h"

// Declared so `posix_spawn` can pass this process's environment on to vsftpd and curl.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// `run()` is evaluated before `*ok`, so a run still happens and is timed after an earlier failure,
// and one failed run keeps `*ok` false for every later one.
double Seconds(const std::function<bool()>& run, bool* ok) {
    const auto t0 = Clock::now();
    *ok = run() && *ok;
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Runs one client operation to its end under the event loop.
fw::FtpOutcome Await(const std::function<void(fw::FtpDone)>& start) {
    // This placeholder outcome is returned only if the loop ends without the completion callback
    // filling it in.
    fw::FtpOutcome out{false, "no outcome"};
    bool ended = false;
    QEventLoop loop;
    start([&](const fw::FtpOutcome& o) {
        out = o;
        ended = true;
        loop.quit();
    });
    // The callback may fire synchronously inside `start`, and `quit()` on a loop that has not
    // started does not stop a later `exec()`, so `ended` keeps that case from waiting forever.
    if (!ended) loop.exec();
    return out;
}

// A retrieved file written as it comes.
class FileSink : public fw::FtpSink {
  public:
    explicit FileSink(const std::string& path) : path_(path) {}
    // Truncates, so each run replaces the previous run's download; the error text is set only when
    // the stream failed to open.
    bool open(std::string* error) override {
        out_.open(path_, std::ios::binary | std::ios::trunc);
        if (!out_) *error = "cannot create " + path_;
        return bool(out_);
    }
    // Reports a failed stream write through the return value, with no error text.
    bool write(const char* data, size_t size, std::string*) override {
        out_.write(data, std::streamsize(size));
        return bool(out_);
    }

  private:
    std::string path_;
    std::ofstream out_;
};

// Takes a copy so the caller's order is untouched; for an even count it picks the upper middle,
// e.g. 4 values give index 2, the third smallest; empty gives 0.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The child's stdout and stderr go to /dev/null; `posix_spawn` does no PATH search, so callers
// pass full paths such as /usr/bin/curl. The `char*` pointers stay valid because `args` outlives
// the spawn.
pid_t Spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// True only for a normal exit with status 0; a failed spawn returns false without waiting.
bool Run(const std::vector<std::string>& args) {
    const pid_t pid = Spawn(args);
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// `sin_port` is zero from the value-initialised struct, so `bind` lets the kernel pick a free
// loopback port, which is read back and released for vsftpd to take.
uint16_t FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    ::close(fd);
    return ntohs(sa.sin_port);
}

// A successful connect means vsftpd is listening; `main` polls this during start-up.
bool Accepts(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    ::close(fd);
    return ok;
}

// The four-iterator `std::equal` also compares lengths, so a truncated copy differs; a file that
// cannot be opened reads as empty.
bool SameFile(const std::string& a, const std::string& b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    return std::equal(std::istreambuf_iterator<char>(fa), {}, std::istreambuf_iterator<char>(fb),
                      {});
}

// Prints a ratio of 0 instead of dividing when curl's time is zero.
void Report(const char* what, double ours, double curl) {
    std::printf("%-22s ours %8.1f ms   curl %8.1f ms   ratio %.2f\n", what, ours * 1e3, curl * 1e3,
                curl > 0 ? ours / curl : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::string vsftpd, work = "/tmp";
    int mib = 64, reps = 5;
    // The numbers are the prefix lengths; a non-numeric size or count reads as 0 and is raised to
    // 1, and unknown arguments are ignored.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--vsftpd=", 0) == 0)
            vsftpd = a.substr(9);
        else if (a.rfind("--work=", 0) == 0)
            work = a.substr(7);
        else if (a.rfind("--size-mib=", 0) == 0)
            mib = std::max(1, std::atoi(a.c_str() + 11));
        else if (a.rfind("--reps=", 0) == 0)
            reps = std::max(1, std::atoi(a.c_str() + 7));
    }
    if (vsftpd.empty()) {
        std::fprintf(stderr, "usage: bench_ftp --vsftpd=PATH [--size-mib=64] [--reps=5]\n");
        return 2;
    }

    // vsftpd drops to its "ftp" user: an open tree, a read-only root and
    // one writable folder for uploads.
    const std::string pub = work + "/pub";
    std::filesystem::create_directories(pub + "/up");
    std::filesystem::create_directories(work + "/empty");
    ::chmod(work.c_str(), 0755);
    ::chmod(pub.c_str(), 0555);
    ::chmod((pub + "/up").c_str(), 0777);
    // Picked before the config is written, since the config names the port.
    const uint16_t port = FreePort();
    // Only active mode is allowed (`port_enable=YES`, `pasv_enable=NO`), matching curl's `-P`.
    // `background=NO` keeps vsftpd in the foreground, so the spawned pid is the one killed at the
    // end.
    std::ofstream(work + "/vsftpd.conf")
        << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" << port
        << "\nbackground=NO\nanonymous_enable=YES\nlocal_enable=NO\nwrite_enable=YES\n"
           "anon_upload_enable=YES\nanon_umask=022\nanon_root="
        << pub << "\nsecure_chroot_dir=" << work << "/empty\n"
        << "seccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\nport_enable=YES\n"
           "connect_from_port_20=NO\npasv_enable=NO\nxferlog_enable=NO\n";

    // The file both clients move: pseudo-random bytes, placed for RETR too.
    const std::string source = work + "/source.bin";
    {
        // One 1 MiB block is refilled `mib` times from an xorshift32 state with a fixed seed, so
        // every invocation writes the same bytes; each byte is the state's low 8 bits.
        std::vector<char> block(1 << 20);
        uint32_t x = 12345;
        std::ofstream out(source, std::ios::binary);
        for (int m = 0; m < mib; ++m) {
            for (char& c : block) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                c = static_cast<char>(x);
            }
            out.write(block.data(), std::streamsize(block.size()));
        }
    }
    // `rom.bin` under the anonymous root is what both RETR runs fetch; mode 0644 lets vsftpd's
    // user read it.
    std::filesystem::copy_file(source, pub + "/rom.bin");
    ::chmod((pub + "/rom.bin").c_str(), 0644);

    const pid_t server = Spawn({vsftpd, work + "/vsftpd.conf"});
    // Up to 100 polls 30 ms apart, about 3 s, for vsftpd to start listening.
    for (int i = 0; i < 100 && !Accepts(port); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Checked again because the loop also ends by count, not only by success.
    if (server <= 0 || !Accepts(port)) {
        std::fprintf(stderr, "vsftpd did not start\n");
        return 1;
    }
    std::printf("vsftpd on 127.0.0.1:%u, %d MiB, median of %d runs\n", port, mib, reps);

    // The events on, as the upgrade's form has them: every reply line and
    // every packet reaches a handler.
    long long statusEvents = 0, packets = 0;
    // One client is reused for every repetition; each timed run logs in, transfers and quits on
    // it.
    fw::FtpClient client;
    client.Host = "127.0.0.1";
    client.Port = port;
    client.UserID = "anonymous";
    client.Password = "bench@";
    client.onStatus = [&](const std::string&) { ++statusEvents; };
    client.onPacketSent = [&] { ++packets; };
    client.onPacketRecvd = [&] { ++packets; };
    // Prints the failing step with the client's message and passes the result on, so the `&&`
    // chains stop at the first failure.
    auto step = [](const char* what, const fw::FtpOutcome& o) {
        if (!o.ok) std::fprintf(stderr, "%s: %s\n", what, o.message.c_str());
        return o.ok;
    };

    // The window's view: the longest time between two ticks of a 1 ms timer.
    Clock::duration longestGap{};
    auto lastTick = Clock::now();
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        longestGap = std::max(longestGap, now - lastTick);
        lastTick = now;
    });

    const std::string url = "ftp://127.0.0.1:" + std::to_string(port) + "/";
    std::vector<double> storOurs, storCurl, retrOurs, retrCurl;
    bool ok = true;
    // Each repetition runs our STOR, curl's STOR, our RETR and curl's RETR in that order,
    // interleaving ours with curl's.
    for (int r = 0; r < reps; ++r) {
        storOurs.push_back(Seconds(
            [&] {
                bool good = step("login", Await([&](fw::FtpDone d) { client.login(d); }));
                // Reset just before the timer starts, so the first gap does not include the login.
                lastTick = Clock::now();
                ticker.start(1);
                good = good && step("STOR", Await([&](fw::FtpDone d) {
                                        client.store(source, "up/ours.bin", d);
                                    }));
                ticker.stop();
                good = good && step("QUIT", Await([&](fw::FtpDone d) { client.quit(d); }));
                // Also requires the client's `FinalReply` to begin with 226, FTP's
                // transfer-complete reply.
                return good && client.FinalReply.rfind("226", 0) == 0;
            },
            &ok));
        storCurl.push_back(Seconds(
            [&] {
                return Run({"/usr/bin/curl", "-s", "-P", "127.0.0.1", "-u", "anonymous:bench@",
                            "-T", source, url + "up/curl.bin"});
            },
            &ok));
        retrOurs.push_back(Seconds(
            [&] {
                FileSink sink(work + "/ours.bin");
                bool good = step("login", Await([&](fw::FtpDone d) { client.login(d); }));
                good = good && step("RETR", Await([&](fw::FtpDone d) {
                                        client.retrieve("rom.bin", sink, -1, d);
                                    }));
                return good && step("QUIT", Await([&](fw::FtpDone d) { client.quit(d); }));
            },
            &ok));
        retrCurl.push_back(Seconds(
            [&] {
                return Run({"/usr/bin/curl", "-s", "-P", "127.0.0.1", "-u", "anonymous:bench@",
                            "-o", work + "/curl.bin", url + "rom.bin"});
            },
            &ok));
        // The uploaded copies are removed after each repetition, so the next STORs write fresh
        // files.
        for (const char* f : {"/up/ours.bin", "/up/curl.bin"}) std::remove((pub + f).c_str());
    }
    // Only the last repetition's downloads are compared, since each run overwrites them.
    ok = ok && SameFile(source, work + "/ours.bin") && SameFile(source, work + "/curl.bin");
    Report("STOR (FtpClient)", Median(storOurs), Median(storCurl));
    Report("RETR (FtpClient)", Median(retrOurs), Median(retrCurl));
    std::printf("longest gap between 1 ms ticks during our STORs: %.1f ms\n",
                std::chrono::duration<double, std::milli>(longestGap).count());
    // The counts add up over every login, transfer and QUIT of all repetitions.
    std::printf("events: %lld status lines, %lld packets\n", statusEvents, packets);

    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
    if (!ok) std::fprintf(stderr, "some runs failed or the copies differ\n");
    return ok ? 0 : 1;
}
