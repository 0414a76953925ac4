// HTTP benchmark on loopback against routersim: a large image uploaded by
// HttpUpgrade and the same bytes posted by curl; a large ROM read back by
// GetRom and the same 33-byte request sent by socat. Prints each median
// time and the ratio ours / peer. The upload is timed without and with the
// fixed pause before the verdict is read: the pause is latency the router
// asks for, not transfer cost. The peers' times include starting them.
//
// bench_http --routersim=PATH [--size-mib=64] [--reps=5] [--work=DIR]
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "http/get_rom.h"
#include "http/http_upgrade.h"
#include "http/post_header.h"
#include "http/rom_request.h"
#include "package/package_format.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct NullLog : fw::LogPane {
    void append(const std::string&) override {}
};
struct NullStatus : fw::StatusLine {
    void setText(const std::string&) override {}
};
// `setPosition` overwrites and `advance` adds, so `position` ends at what the operation last
// reported; the ROM check compares it with the ROM size.
struct CountingProgress : fw::ProgressBar {
    void setMax(int) override {}
    void setPosition(int p) override { position = p; }
    void advance(int by) override { position += by; }
    long long position = 0;
};

// Answers every message box with the first of its buttons, so no run waits on a person.
struct NoDialogs : fw::Dialogs {
    fw::Answer messageBox(const std::string&, const std::string&, fw::Buttons b,
                          fw::Icon) override {
        return fw::FirstButton(b);
    }
};

// `a` is value-initialised, so its port is zero and the kernel picks a free loopback port, which
// is read back and released.
uint16_t FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Starts a program; its standard output goes to `outFd` when >= 0.
pid_t Spawn(const std::vector<std::string>& argv, int outFd) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (outFd >= 0) posix_spawn_file_actions_adddup2(&fa, outFd, 1);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// Returns the child's exit code, or -1 when it could not be started or did not exit normally. If
// /dev/null fails to open, `devnull` is -1 and `Spawn` leaves stdout alone.
int Run(const std::vector<std::string>& argv) {
    const int devnull = ::open("/dev/null", O_WRONLY);
    const pid_t pid = Spawn(argv, devnull);
    ::close(devnull);
    if (pid < 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double Seconds(const std::function<void()>& fn) {
    const auto t0 = Clock::now();
    fn();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Picks the upper middle for an even count.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A missing file reads as empty.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

void WriteFile(const std::string& path, const void* data, size_t size) {
    std::ofstream(path, std::ios::binary).write(static_cast<const char*>(data), size);
}

// The first matching argument wins and the text after the `=` is returned; `def` is returned when
// none matches.
std::string Option(int argc, char** argv, const std::string& name, const std::string& def) {
    const std::string prefix = "--" + name + "=";
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0)
            return argv[i] + prefix.size();
    return def;
}

void Report(const char* what, double ours, double peer, const char* peerName) {
    std::printf("%-28s ours %8.1f ms   %-6s %8.1f ms   ratio %.2f\n", what, ours * 1e3, peerName,
                peer * 1e3, ours / peer);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string routersim = Option(argc, argv, "routersim", "");
    const int mib = std::atoi(Option(argc, argv, "size-mib", "64").c_str());
    const int reps = std::atoi(Option(argc, argv, "reps", "5").c_str());
    std::string work = Option(argc, argv, "work", "");
    if (routersim.empty() || mib <= 0 || reps <= 0) {
        std::fprintf(stderr, "usage: bench_http --routersim=PATH [--size-mib=64] [--reps=5]\n");
        return 2;
    }
    // `mkdtemp` replaces the Xs in `tmpl` and creates that folder.
    if (work.empty()) {
        char tmpl[] = "/tmp/bench-http-XXXXXX";
        work = ::mkdtemp(tmpl);
    }
    // With SIGPIPE ignored, writing to a socket the peer has closed returns an error instead of
    // ending the benchmark.
    signal(SIGPIPE, SIG_IGN);
    // E.g. 64 MiB gives 64 << 20 = 67108864 bytes, used for the image and the ROM.
    const uint32_t size = static_cast<uint32_t>(mib) << 20;
    const uint16_t port = FreePort();

    // routersim on loopback only, with a ROM big enough for the read-back.
    int pipeFds[2];
    // routersim's stdout comes back through this pipe so its ready line can be read.
    if (::pipe(pipeFds) != 0) return 1;
    const pid_t sim =
        Spawn({routersim, "--address=127.0.0.1", "--password=admin", "--http",
               "--http-port=" + std::to_string(port), "--http-rom-size=" + std::to_string(size)},
              pipeFds[1]);
    ::close(pipeFds[1]);
    if (sim < 0) {
        std::fprintf(stderr, "cannot start %s\n", routersim.c_str());
        return 1;
    }
    // Reads byte by byte up to the first newline or end of file; if routersim exits first, the
    // line comes out short and the exact comparison fails.
    std::string ready;
    char c;
    while (::read(pipeFds[0], &c, 1) == 1 && c != '\n') ready += c;
    if (ready != "routersim: ready") {
        std::fprintf(stderr, "routersim did not start\n");
        return 1;
    }
    std::printf("routersim on 127.0.0.1:%u, %d MiB, median of %d runs\n", port, mib, reps);

    // One count for every failed run or failed check, in both sections.
    int failures = 0;
    // Upload: HttpUpgrade against curl posting the same body.
    {
        const std::string image = work + "/image.bin", body = work + "/body.bin";
        const std::string reply = work + "/curl-reply.html";
        std::vector<uint8_t> bytes(size);
        // The byte is `i * 31 + (i >> 13)` cut to 8 bits, e.g. i = 1 gives 31, and i = 8192 gives
        // 253952 + 1, which is 1 since 253952 is 992 × 256.
        for (uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + (i >> 13));
        WriteFile(image, bytes.data(), bytes.size());
        std::string post = fw::BuildPostHeader(static_cast<int32_t>(size));
        // Everything after the request's own head (part head, image, closing marker) is the body
        // curl posts.
        post = post.substr(post.find("\r\n\r\n") + 4);  // the part head
        bytes.insert(bytes.begin(), post.begin(), post.end());
        bytes.insert(bytes.end(), fw::kClosingMarker, fw::kClosingMarker + fw::kClosingMarkerSize);
        WriteFile(body, bytes.data(), bytes.size());
        bytes = {};

        fw::PackageTable table;
        table.add(image, fw::kUserImageAttribute, 1);
        std::vector<double> tOurs, tPaused, tPeer;
        for (int i = 0; i < reps; ++i) {
            NullLog log;
            NullStatus status;
            CountingProgress progress;
            NoDialogs dialogs;
            std::atomic<uint16_t> stopCounter{0};
            bool ok = false;
            // Each repetition uploads twice, first with no pause into `tOurs` and then with
            // `kVerdictPause` into `tPaused`; a nonzero count picks the vector.
            for (auto pause : {std::chrono::milliseconds(0), fw::kVerdictPause}) {
                (pause.count() ? tPaused : tOurs).push_back(Seconds([&] {
                    fw::UpgradeJob job;
                    job.package = table;
                    job.routerAddress = "127.0.0.1";
                    job.port = port;
                    job.romId = "ZEPH0001";
                    const fw::Report report{log,     status,  progress,
                                            dialogs, nullptr, [&] { stopCounter = 0; }};
                    ok = fw::HttpUpgrade(job, report, {{}, pause}).ok();
                }));
                // Each of the two uploads is counted separately when it fails.
                if (!ok) ++failures;
            }
            ::unlink(reply.c_str());
            tPeer.push_back(Seconds([&] {
                // An empty `Expect:` header stops curl sending `Expect: 100-continue` and waiting
                // for the router's interim answer.
                if (Run({"curl", "-s", "-o", reply, "-H", "Expect:", "-H",
                         "Content-Type: multipart/form-data: boundary=-----------------123456789",
                         "--data-binary", "@" + body,
                         "http://127.0.0.1:" + std::to_string(port) + "/upg"}) != 0)
                    ++failures;
            }));
            // curl's saved reply must contain the `<!--CAS:8000` marker; a missing reply file
            // reads as empty and counts as a failure.
            const std::vector<uint8_t> answer = ReadFile(reply);
            if (std::string(answer.begin(), answer.end()).find("<!--CAS:8000") == std::string::npos)
                ++failures;
        }
        Report("upload (HttpUpgrade)", Median(tOurs), Median(tPeer), "curl");
        Report("  with its 300 ms pause", Median(tPaused), Median(tPeer), "curl");
    }
    // ROM read-back: GetRom against socat with the same request.
    {
        const std::string ours = work + "/rom-ours.bin", peer = work + "/rom-socat.bin";
        const std::string req = work + "/rom-request.bin";
        // Offset 0, the whole ROM size, and the password routersim was started with; the request
        // file is written once and sent by socat in every repetition.
        const fw::RomRequest request = fw::BuildRomRequest(0, size, "admin");
        WriteFile(req, request.data(), request.size());
        std::vector<double> tOurs, tPeer;
        for (int i = 0; i < reps; ++i) {
            ::unlink(ours.c_str());
            ::unlink((ours + ".BAK").c_str());
            NullLog log;
            NullStatus status;
            CountingProgress progress;
            bool ok = false;
            NoDialogs dialogs;
            tOurs.push_back(Seconds([&] {
                const fw::RomJob job{"127.0.0.1", "admin", 0, static_cast<uint32_t>(size),
                                     ours,        port};
                ok = fw::GetRom(job, fw::Report{log, status, progress, dialogs, {}}).ok();
            }));
            // Fails when GetRom reports failure or its progress did not end at the ROM size.
            if (!ok || progress.position != size) ++failures;
            ::unlink(peer.c_str());
            tPeer.push_back(Seconds([&] {
                // socat reads the request from the first address and writes the router's answer to
                // the second; `-t 60` lets it wait up to 60 s after the request file ends, so the
                // answer can still arrive.
                if (Run({"socat", "-t", "60", "OPEN:" + req + "!!CREATE:" + peer,
                         "TCP:127.0.0.1:" + std::to_string(port)}) != 0)
                    ++failures;
            }));
        }
        // Only the last repetition's files are compared; they must match and each hold exactly
        // `size` bytes.
        if (ReadFile(ours) != ReadFile(peer) || ReadFile(ours).size() != size) {
            std::fprintf(stderr, "ROM files differ\n");
            ++failures;
        }
        Report("ROM read-back (GetRom)", Median(tOurs), Median(tPeer), "socat");
    }

    ::kill(sim, SIGTERM);
    ::waitpid(sim, nullptr, 0);
    if (failures) std::fprintf(stderr, "%d runs failed\n", failures);
    return failures ? 1 : 0;
}
