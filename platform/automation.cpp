#include "platform/automation.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/temp_dir.h"

namespace fw {

namespace {

// How long a buffered line may wait before it is written.
constexpr auto kFlushDelay = std::chrono::milliseconds(50);
// A buffer this large is written at once rather than after the delay.
constexpr size_t kFlushSize = size_t{64} * 1024;

bool EnvIs(const char* name, const char* value) {
    const char* v = std::getenv(name);
    return v && std::strcmp(v, value) == 0;
}

void WriteAll(std::FILE* f, const std::string& bytes) {
    if (!f || bytes.empty()) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fflush(f);
}

// Plain write(2) loop for the signal handler.
void WriteFd(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

std::string WallClockStamp() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%06ld ", static_cast<long long>(ts.tv_sec),
                  ts.tv_nsec / 1000);
    return text;
}

}  // namespace

Automation& Automation::FromEnvironment() {
    static Automation* instance = [] {
        std::FILE* mirror = nullptr;
        bool owns = false;
        if (const char* path = std::getenv("FWUPGRADE_LOG"); path && *path) {
            if (std::strcmp(path, "-") == 0) {
                mirror = stderr;
            } else if ((mirror = std::fopen(path, "a"))) {
                owns = true;
            } else {
                std::fprintf(stderr, "fwupgrade: cannot open log file %s: %s\n", path,
                             std::strerror(errno));
            }
        }
        auto* a = new Automation(EnvIs("FWUPGRADE_HEADLESS", "1"), stderr, mirror,
                                 EnvIs("FWUPGRADE_LOG_TIME", "1"));
        a->ownsMirror_ = owns;
        std::atexit([] { FromEnvironment().flush(); });
        TempDir::setSignalHook([] { FromEnvironment().flushFromSignal(); });
        return a;
    }();
    return *instance;
}

Automation::Automation(bool headless, std::FILE* out, std::FILE* mirror, bool stampMirror)
    : headless_(headless), out_(out), mirror_(mirror), stampMirror_(stampMirror) {
    if ((headless_ && out_) || mirror_) flusher_ = std::thread([this] { flusherLoop(); });
}

Automation::~Automation() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (flusher_.joinable()) flusher_.join();
    flush();
    if (ownsMirror_ && mirror_) std::fclose(mirror_);
}

std::string Automation::OneLine(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out += "\\n";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

void Automation::flusherLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return pendingFlush_ || stopping_; });
        if (stopping_) return;
        // Lines that come meanwhile ride along with this batch.
        wake_.wait_for(lock, kFlushDelay, [this] { return stopping_; });
        if (stopping_) return;
        lock.unlock();
        flush();
        lock.lock();
    }
}

void Automation::buffered() {
    if (!pendingFlush_) {
        pendingFlush_ = true;
        wake_.notify_one();
    }
}

void Automation::flush() {
    std::lock_guard io(ioMutex_);
    std::string out, mirror;
    {
        std::lock_guard lock(mutex_);
        out.swap(outBuf_);
        mirror.swap(mirrorBuf_);
        pendingFlush_ = false;
    }
    WriteAll(out_, out);
    WriteAll(mirror_, mirror);
    if (MachineEvents* e = events_) e->flush();
}

void Automation::scheduleFlush() {
    std::lock_guard lock(mutex_);
    buffered();
}

void Automation::flushFromSignal() {
    // The interrupted thread may hold either lock: then its lines are lost
    // rather than the handler deadlocking.
    if (!ioMutex_.try_lock()) return;
    if (mutex_.try_lock()) {
        if (out_) {
            std::fflush(out_);
            WriteFd(::fileno(out_), outBuf_);
        }
        if (mirror_) {
            std::fflush(mirror_);
            WriteFd(::fileno(mirror_), mirrorBuf_);
        }
        outBuf_.clear();
        mirrorBuf_.clear();
        mutex_.unlock();
    }
    ioMutex_.unlock();
    if (MachineEvents* e = events_) e->flushFromSignal();
}

void Automation::writeLine(std::string_view kind, std::string_view text, bool now) {
    if (!headless_ || !out_) return;
    bool full;
    {
        std::lock_guard lock(mutex_);
        outBuf_ += kind;
        outBuf_ += ": ";
        outBuf_ += OneLine(text);
        outBuf_ += '\n';
        full = outBuf_.size() >= kFlushSize;
        if (!now && !full) buffered();
    }
    if (now || full) flush();
}

void Automation::log(std::string_view line) {
    writeLine("log", line);
    if (MachineEvents* e = events_) e->text("log", line);
    if (!mirror_) return;
    bool full;
    {
        std::lock_guard lock(mutex_);
        std::string& buf = mirror_ == out_ ? outBuf_ : mirrorBuf_;
        if (stampMirror_) buf += WallClockStamp();
        buf += OneLine(line);
        buf += '\n';
        full = buf.size() >= kFlushSize;
        if (!full) buffered();
    }
    if (full) flush();
}

void Automation::status(std::string_view text) {
    {
        std::lock_guard lock(mutex_);
        if (anyStatus_ && lastStatus_ == text) return;
        anyStatus_ = true;
        lastStatus_ = text;
    }
    writeLine("status", text);
    if (MachineEvents* e = events_) e->text("status", text);
}
void Automation::title(std::string_view text) {
    writeLine("title", text);
    if (MachineEvents* e = events_) e->text("title", text);
}
void Automation::device(std::string_view item) {
    writeLine("device", item);
}
void Automation::device(std::string_view item, const DeviceFields& fields) {
    writeLine("device", item);
    if (MachineEvents* e = events_) e->device(fields);
}
void Automation::note(std::string_view kind, std::string_view text) {
    writeLine(kind, text);
}

void Automation::box(std::string_view caption, std::string_view text, Buttons buttons,
                     Answer answer) {
    if (MachineEvents* e = events_) e->box(caption, text, buttons, answer);
    std::string t(caption);
    t += ": ";
    t += text;
    writeLine("box", t, true);
}

void Automation::message(std::string_view caption, std::string_view plainText) {
    std::string t(caption);
    t += ": ";
    t += plainText;
    if (MachineEvents* e = events_) e->message(caption, plainText);
    writeLine("message", t, true);
}

}  // namespace fw
