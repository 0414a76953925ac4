// TFTP benchmark on loopback: an image written to routersim's recovery
// server by TftpUpgrade, with the System Log, status bar and progress bar of
// the main window (the real Qt adapters on a shown window, offscreen), and by
// the tftp client of tftp-hpa. Each run gets a fresh routersim, since the
// reboot request ends its recovery mode. Prints the medians and the ratio,
// also for TftpUpgrade with its seams discarded (the transfer alone) and with
// a log pane that puts lines into the memo together every 50 ms.
//
// Ours is timed from StartTftpUpgrade to the ACK of the last block; tftp-hpa
// from its start to its exit. Both files are checked byte for byte. The
// pairs are interleaved, so a ratio of medians stands a busy machine better
// than the times themselves.
//
// Then, with --window-mib, a router that answers --delay-ms late (the round
// trip) and grants options: our lock-step against --tftp-windowsize 8 and
// against the bound a window allows (blocks / 8 x round trip); and with
// --loss-mib, a router that loses 5 % of the DATA: ours with --tftp-retries 5
// --tftp-timeout 100 beside the same run without loss; and with
// --peer-loss-kib, a smaller image under the same loss against tftp-hpa's
// client, whose shortest resend wait is a second (rexmt takes whole seconds).
//
// bench_tftp --routersim=PATH [--tftp=/usr/bin/tftp] [--size-mib=8] [--reps=5] [--work=DIR]
//            [--window-mib=1] [--delay-ms=10] [--loss-mib=1] [--peer-loss-kib=128]
//            [--extra-reps=3]
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/automation.h"
#include "platform/qt/log_view.h"
#include "platform/qt/qt_seams.h"
#include "tftp/tftp_upgrade.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

class NoDialogs : public fw::Dialogs {
  public:
    fw::Answer messageBox(const std::string&, const std::string&, fw::Buttons b,
                          fw::Icon) override {
        return fw::FirstButton(b);
    }
};

class NullLog : public fw::LogPane {
  public:
    void append(const std::string&) override {}
};
class NullStatus : public fw::StatusLine {
  public:
    void setText(const std::string&) override {}
};
class NullProgress : public fw::ProgressBar {
  public:
    void setMax(int) override {}
    void setPosition(int) override {}
    void advance(int) override {}
};

pid_t Spawn(const std::vector<std::string>& argv, int outFd, int inFd = -1) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (outFd >= 0) posix_spawn_file_actions_adddup2(&fa, outFd, 1);
    if (inFd >= 0) posix_spawn_file_actions_adddup2(&fa, inFd, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

uint16_t FreeUdpPort() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    ::close(fd);
    return ntohs(sa.sin_port);
}

// A fresh recovery-mode routersim on 127.0.0.1 that keeps what it receives
// in `dir`.
class Router {
  public:
    Router(const std::string& routersim, uint16_t port, const std::string& dir,
           const std::vector<std::string>& extra = {}) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        std::vector<std::string> argv = {routersim,         "--address=127.0.0.1",
                                         "--mode=recovery", "--record-dir=" + dir,
                                         "--tftp",          "--tftp-port=" + std::to_string(port)};
        argv.insert(argv.end(), extra.begin(), extra.end());
        pid_ = Spawn(argv, fds[1]);
        ::close(fds[1]);
        std::string line;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(fds[0]);
        ready_ = pid_ > 0 && line == "routersim: ready";
    }
    ~Router() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool ready() const { return ready_; }

  private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The ratios of the interleaved pairs, ours over the peer's: the lowest,
// the median and the highest.
std::string PairRatios(const std::vector<double>& ours, const std::vector<double>& peer) {
    std::vector<double> r;
    for (size_t i = 0; i < std::min(ours.size(), peer.size()); ++i) r.push_back(ours[i] / peer[i]);
    if (r.empty()) return "";
    std::sort(r.begin(), r.end());
    char text[96];
    std::snprintf(text, sizeof text, "pairs %.2f / %.2f / %.2f", r.front(), Median(r), r.back());
    return text;
}

// tftp-hpa's client sending `image` as `name` with `commands` before the
// put (rexmt, timeout): seconds from its start to its exit, or -1.
double RunPeer(const std::string& tftp, uint16_t port, const std::string& image,
               const std::string& name, const std::string& commands, const std::string& work) {
    const std::string script = work + "/peer-commands";
    std::ofstream(script) << "binary\n" << commands << "put " << image << " " << name << "\nquit\n";
    const int in = ::open(script.c_str(), O_RDONLY);
    const int devnull = ::open("/dev/null", O_WRONLY);
    const auto t0 = Clock::now();
    const pid_t pid = Spawn({tftp, "127.0.0.1", std::to_string(port)}, devnull, in);
    ::close(devnull);
    ::close(in);
    int st = 0;
    if (pid <= 0 || ::waitpid(pid, &st, 0) != pid || !WIFEXITED(st) || WEXITSTATUS(st) != 0)
        return -1;
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

std::string Option(int argc, char** argv, const std::string& name, const std::string& def) {
    const std::string prefix = "--" + name + "=";
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0)
            return argv[i] + prefix.size();
    return def;
}

// What the window's log pane could do to stay cheap: lines gathered and
// put into the memo together, at most every 50 ms. Not the program's pane;
// it shows what such a pane would cost.
class CoalescingMemoLog : public fw::LogPane {
  public:
    explicit CoalescingMemoLog(QPlainTextEdit* memo) : memo_(memo) {
        flush_.setSingleShot(true);
        flush_.setInterval(50);
        QObject::connect(&flush_, &QTimer::timeout, [this] { Flush(); });
    }
    ~CoalescingMemoLog() override { Flush(); }
    void append(const std::string& line) override {
        if (!pending_.isEmpty()) pending_ += QLatin1Char('\n');
        pending_ += QString::fromUtf8(line.data(), qsizetype(line.size()));
        if (!flush_.isActive()) flush_.start();
    }
    void Flush() {
        if (pending_.isEmpty()) return;
        memo_->appendPlainText(pending_);
        pending_.clear();
    }

  private:
    QPlainTextEdit* memo_;
    QString pending_;
    QTimer flush_;
};

// Passes lines on and notes when the last ACK was logged.
class TimingLog : public fw::LogPane {
  public:
    explicit TimingLog(fw::LogPane& log) : log_(log) {}
    void append(const std::string& line) override {
        if (line.rfind("Recv : ", 0) == 0) lastAck = Clock::now();
        log_.append(line);
    }
    Clock::time_point lastAck;

  private:
    fw::LogPane& log_;
};

// One run of TftpUpgrade under the event loop, as in the program: seconds to
// the last block's ACK, or a negative number when the run failed.
double RunOurs(fw::LogPane& log, fw::StatusLine& status, fw::ProgressBar& progress,
               const fw::PackageTable& table, uint16_t port, const fw::TftpOptions& options = {}) {
    NoDialogs dialogs;
    fw::TftpUpgrade form("127.0.0.1");
    form.TftpPort = port;
    form.Timings.rebootWaitMs = form.Timings.rebootingMs = 0;
    std::atomic<uint16_t> stopCounter{0};
    TimingLog timing(log);
    QEventLoop loop;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (stopCounter == 1000 || stopCounter == 1002) loop.quit();
    });
    watch.start(20);
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    const auto t0 = Clock::now();
    fw::UpgradeJob job;
    job.package = table;
    job.routerAddress = "127.0.0.1";
    job.tftp = options;
    const fw::Report report{timing, status, progress, dialogs, {}, [&] { stopCounter = 0; }};
    if (!form.StartTftpUpgrade(
            job, report, [&](const fw::TransportResult& r) { stopCounter = r.ok() ? 1000 : 1002; }))
        return -1;
    loop.exec();
    if (stopCounter != 1000) return -1;
    return std::chrono::duration<double>(timing.lastAck - t0).count();
}

std::string WriteImage(const std::string& work, const std::string& name, size_t size) {
    const std::string path = work + "/" + name;
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + (i >> 13));
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

// One contender of the extra measurements: a router with `routerArgs`, and
// our options.
struct Contender {
    const char* name;
    std::vector<std::string> routerArgs;
    fw::TftpOptions options;
    std::vector<double> times;
};

// Runs the contenders in turn, `reps` rounds, each on a fresh router; false
// when a run failed or its file differs.
bool RunRounds(std::vector<Contender>& contenders, int reps, const std::string& routersim,
               const std::string& work, const std::string& image) {
    const std::vector<uint8_t> expected = ReadFile(image);
    fw::PackageTable table;
    table.add(image, 0x080D, 1);
    const std::string name = image.substr(image.rfind('/') + 1);
    NullLog log;
    NullStatus status;
    NullProgress progress;
    bool ok = true;
    for (int i = 0; i < reps; ++i) {
        for (Contender& c : contenders) {
            const std::string dir = work + "/" + name + "-" + c.name + std::to_string(i);
            ::mkdir(dir.c_str(), 0700);
            const uint16_t port = FreeUdpPort();
            std::vector<std::string> args = c.routerArgs;
            args.push_back("--tftp-seed=" + std::to_string(i + 1));
            Router router(routersim, port, dir, args);
            if (!router.ready()) return false;
            const double t = RunOurs(log, status, progress, table, port, c.options);
            if (t < 0 || ReadFile(dir + "/" + name) != expected) {
                std::fprintf(stderr, "%s run %d failed\n", c.name, i);
                ok = false;
                continue;
            }
            c.times.push_back(t);
        }
    }
    return ok;
}

// 5 % of DATA lost on a small image: ours resending after 100 ms against
// tftp-hpa's client resending after 1 s, its shortest wait (rexmt takes whole
// seconds), on the same seeds, interleaved. False when a run failed.
bool LossAgainstPeer(const std::string& routersim, const std::string& tftp, const std::string& work,
                     int kib, int reps) {
    const std::string image = WriteImage(work, "PEERLOSS.BIN", size_t(kib) << 10);
    const std::vector<uint8_t> expected = ReadFile(image);
    fw::PackageTable table;
    table.add(image, 0x080D, 1);
    fw::TftpOptions retries;
    retries.retries = 5;
    retries.timeoutMs = 100;
    NullLog log;
    NullStatus status;
    NullProgress progress;
    std::vector<double> ours, peer;
    bool ok = true;
    for (int i = 0; i < reps; ++i) {
        for (int who = 0; who < 2; ++who) {
            const std::string dir = work + "/peerloss-" + std::to_string(who) + std::to_string(i);
            ::mkdir(dir.c_str(), 0700);
            const uint16_t port = FreeUdpPort();
            Router router(routersim, port, dir,
                          {"--tftp-loss=5", "--tftp-seed=" + std::to_string(i + 1)});
            if (!router.ready()) return false;
            const std::string name = who == 0 ? "PEERLOSS.BIN" : "hpa.bin";
            const double t = who == 0
                                 ? RunOurs(log, status, progress, table, port, retries)
                                 : RunPeer(tftp, port, image, name, "rexmt 1\ntimeout 60\n", work);
            if (t < 0 || ReadFile(dir + "/" + name) != expected) {
                std::fprintf(stderr, "%s run %d under loss failed\n", who ? "tftp-hpa" : "ours", i);
                ok = false;
                continue;
            }
            (who == 0 ? ours : peer).push_back(t);
        }
    }
    std::printf("\n%d KiB, 5 %% of DATA lost (seeds 1..%d), median of %d pairs\n", kib, reps, reps);
    std::printf("%-40s %8.1f ms   ratio %.2f\n", "TftpUpgrade --tftp-retries 5 --tftp-timeout 100",
                Median(ours) * 1e3, Median(ours) / Median(peer));
    std::printf("%-40s %8.1f ms\n", "tftp-hpa, rexmt 1 (its shortest wait)", Median(peer) * 1e3);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string routersim = Option(argc, argv, "routersim", "");
    const std::string tftp = Option(argc, argv, "tftp", "/usr/bin/tftp");
    const int mib = std::atoi(Option(argc, argv, "size-mib", "8").c_str());
    const int reps = std::atoi(Option(argc, argv, "reps", "5").c_str());
    std::string work = Option(argc, argv, "work", "");
    if (routersim.empty() || mib <= 0 || mib > 31 || reps <= 0) {
        std::fprintf(stderr,
                     "usage: bench_tftp --routersim=PATH [--tftp=/usr/bin/tftp] "
                     "[--size-mib=8 (at most 31)] [--reps=5] [--work=DIR]\n");
        return 2;
    }
    if (work.empty()) {
        char tmpl[] = "/tmp/bench-tftp-XXXXXX";
        work = ::mkdtemp(tmpl);
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    // The main window's log pane, status bar and progress bar, shown.
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* bar = new QProgressBar(&window);
    auto* memo = new fw::LogView(&window);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The coalescing pane's memo takes the log's place for its runs.
    auto* plainMemo = new QPlainTextEdit(&window);
    plainMemo->setReadOnly(true);
    plainMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    plainMemo->hide();
    auto* statusBar = new QStatusBar(&window);
    layout->addWidget(bar);
    layout->addWidget(memo);
    layout->addWidget(plainMemo);
    layout->addWidget(statusBar);
    window.resize(344, 378);
    window.show();
    fw::Automation automation(false, nullptr, nullptr);
    fw::QtLogPane log(memo, automation);
    fw::QtStatusLine status(statusBar, automation);
    fw::QtProgressBar progress(bar);

    const size_t size = static_cast<size_t>(mib) << 20;
    const std::string image = work + "/FW.BIN.tmp";
    {
        std::vector<uint8_t> bytes(size);
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + (i >> 13));
        std::ofstream(image, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    const std::vector<uint8_t> expected = ReadFile(image);
    fw::PackageTable table;
    table.add(image, 0x080D, 1);
    std::printf("routersim --mode=recovery --tftp on 127.0.0.1, %d MiB image, median of %d runs\n",
                mib, reps);

    int failures = 0;
    std::vector<double> tWindow, tNoLog, tPeer, tCoalesced;
    size_t logLines = 0;
    for (int i = 0; i < reps; ++i) {
        for (int kind = 0; kind < 4; ++kind) {
            const std::string dir = work + "/run" + std::to_string(i) + "-" + std::to_string(kind);
            ::mkdir(dir.c_str(), 0700);
            const uint16_t port = FreeUdpPort();
            Router router(routersim, port, dir);
            if (!router.ready()) {
                std::fprintf(stderr, "routersim did not start\n");
                return 1;
            }
            double t = -1;
            std::string stored = dir + "/FW.BIN.tmp";
            if (kind == 0) {
                memo->clear();
                t = RunOurs(log, status, progress, table, port);
                logLines = static_cast<size_t>(memo->lineCount());
            } else if (kind == 1) {
                NullLog nullLog;
                NullStatus nullStatus;
                NullProgress nullProgress;
                t = RunOurs(nullLog, nullStatus, nullProgress, table, port);
            } else if (kind == 3) {
                memo->hide();
                plainMemo->clear();
                plainMemo->show();
                {
                    CoalescingMemoLog coalesced(plainMemo);
                    t = RunOurs(coalesced, status, progress, table, port);
                }
                plainMemo->hide();
                memo->show();
            } else {
                stored = dir + "/hpa.bin";
                const auto t0 = Clock::now();
                const int devnull = ::open("/dev/null", O_WRONLY);
                const pid_t pid = Spawn({tftp, "-m", "binary", "127.0.0.1", std::to_string(port),
                                         "-c", "put", image, "hpa.bin"},
                                        devnull);
                ::close(devnull);
                int st = 0;
                if (pid > 0 && ::waitpid(pid, &st, 0) == pid && WIFEXITED(st) &&
                    WEXITSTATUS(st) == 0)
                    t = std::chrono::duration<double>(Clock::now() - t0).count();
            }
            if (t < 0 || ReadFile(stored) != expected) {
                std::fprintf(stderr, "run %d of kind %d failed\n", i, kind);
                ++failures;
                continue;
            }
            (kind == 0   ? tWindow
             : kind == 1 ? tNoLog
             : kind == 2 ? tPeer
                         : tCoalesced)
                .push_back(t);
        }
    }
    const double peer = Median(tPeer);
    std::printf("%-40s %8.1f ms   ratio %.2f   %s   (%zu log lines in the pane)\n",
                "TftpUpgrade, log/status/bar in the window", Median(tWindow) * 1e3,
                Median(tWindow) / peer, PairRatios(tWindow, tPeer).c_str(), logLines);
    std::printf("%-40s %8.1f ms   ratio %.2f\n", "  the same, log lines put in per 50 ms",
                Median(tCoalesced) * 1e3, Median(tCoalesced) / peer);
    std::printf("%-40s %8.1f ms   ratio %.2f   %s\n", "TftpUpgrade, seams discarded",
                Median(tNoLog) * 1e3, Median(tNoLog) / peer, PairRatios(tNoLog, tPeer).c_str());
    std::printf("%-40s %8.1f ms\n", "tftp-hpa (tftp -m binary ... put)", peer * 1e3);

    const int extraReps = std::atoi(Option(argc, argv, "extra-reps", "3").c_str());
    const int windowMib = std::atoi(Option(argc, argv, "window-mib", "1").c_str());
    const int delayMs = std::atoi(Option(argc, argv, "delay-ms", "10").c_str());
    if (windowMib > 0 && extraReps > 0) {
        const std::string img = WriteImage(work, "WIN.BIN", size_t(windowMib) << 20);
        const std::string delay = "--tftp-delay=" + std::to_string(delayMs);
        fw::TftpOptions window;
        window.windowSize = 8;
        std::vector<Contender> c = {{"lock-step", {delay}, {}, {}},
                                    {"window", {delay, "--tftp-options=grant"}, window, {}}};
        if (!RunRounds(c, extraReps, routersim, work, img)) ++failures;
        const double blocks = double(size_t(windowMib) << 20) / 512 + 1;
        const double bound = std::ceil(blocks / 8) * delayMs / 1e3;
        std::printf("\n%d MiB to a router %d ms away (its answers late), median of %d runs\n",
                    windowMib, delayMs, extraReps);
        std::printf("%-40s %8.1f ms\n", "TftpUpgrade lock-step", Median(c[0].times) * 1e3);
        std::printf("%-40s %8.1f ms   %.2f x the bound, %.1f x faster than lock-step\n",
                    "TftpUpgrade --tftp-windowsize 8", Median(c[1].times) * 1e3,
                    Median(c[1].times) / bound, Median(c[0].times) / Median(c[1].times));
        std::printf("%-40s %8.1f ms   (blocks / 8 x %d ms)\n", "bound", bound * 1e3, delayMs);
    }
    const int lossMib = std::atoi(Option(argc, argv, "loss-mib", "1").c_str());
    if (lossMib > 0 && extraReps > 0) {
        const std::string img = WriteImage(work, "LOSS.BIN", size_t(lossMib) << 20);
        fw::TftpOptions retries;
        retries.retries = 5;
        retries.timeoutMs = 100;
        std::vector<Contender> c = {{"retries", {"--tftp-loss=5"}, retries, {}},
                                    {"no-loss", {}, {}, {}}};
        if (!RunRounds(c, extraReps, routersim, work, img)) ++failures;
        std::printf("\n%d MiB, 5 %% of DATA lost (seeds 1..%d), median of %d runs\n", lossMib,
                    extraReps, extraReps);
        std::printf("%-40s %8.1f ms\n", "TftpUpgrade --tftp-retries 5 --tftp-timeout 100",
                    Median(c[0].times) * 1e3);
        std::printf("%-40s %8.1f ms   (the same image without loss: %.1f ms)\n", "  the loss costs",
                    (Median(c[0].times) - Median(c[1].times)) * 1e3, Median(c[1].times) * 1e3);
    }
    const int peerLossKib = std::atoi(Option(argc, argv, "peer-loss-kib", "128").c_str());
    if (peerLossKib > 0 && extraReps > 0 &&
        !LossAgainstPeer(routersim, tftp, work, peerLossKib, extraReps))
        ++failures;
    if (failures) std::fprintf(stderr, "%d runs failed\n", failures);
    return failures ? 1 : 0;
}
