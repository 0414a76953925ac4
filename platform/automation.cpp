/*
 * Buffers the headless lines, the log mirror and the event lines of a run as one linked batch of
 * Line records, and writes them with write(2) from a flusher thread, from a direct flush, at exit,
 * or from the fatal-signal handler. Producers go through queue(), which appends under mutex_ and
 * then either flushes at once (asked for, or 64 KiB reached) or wakes the flusher, which waits 50
 * ms so later lines join the batch. flush() publishes a batch as inflight_ before taking it off
 * pending_, so flushFromSignal() always finds every unwritten line in one of the two; once the
 * handler has run, no batch is freed again.
 */
#include "platform/automation.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "platform/fatal_signals.h"
#include "platform/temp_dir.h"

namespace fw {

namespace {

// How long a buffered line may wait before it is written.
constexpr auto kFlushDelay = std::chrono::milliseconds(50);
// A buffer this large is written at once rather than after the delay.
constexpr size_t kFlushSize = size_t{64} * 1024;

// Only the exact text counts: an unset variable, "true" or "1 " all read as false.
bool EnvIs(const char* name, const char* value) {
    const char* v = std::getenv(name);
    return v && std::strcmp(v, value) == 0;
}

// Plain write(2) loop: the signal handler uses it too.
void WriteFd(int fd, const char* bytes, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        // A write interrupted by a signal is retried; any other failure, or a write of zero bytes,
        // drops the rest of the buffer without reporting it.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

std::string WallClockStamp() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    char text[32];
    // Seconds, then microseconds padded to six digits, then a space: tv_nsec 5000 gives ".000005
    // ".
    std::snprintf(text, sizeof text, "%lld.%06ld ", static_cast<long long>(ts.tv_sec),
                  ts.tv_nsec / 1000);
    return text;
}

}  // namespace

Automation& Automation::FromEnvironment() {
    // The lambda runs once, on the first call; the instance is never deleted, so its destructor
    // never runs and the atexit hook below does the final flush.
    static Automation* instance = [] {
        std::FILE* mirror = nullptr;
        bool owns = false;
        if (const char* path = std::getenv("FWUPGRADE_LOG"); path && *path) {
            // "-" shares standard error with the headless output and is not owned, so it is never
            // closed.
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
        // Calling FromEnvironment() from the hooks returns the instance already built; the hooks
        // only flush, and the flusher thread is left running.
        std::atexit([] { FromEnvironment().flush(); });
        TempDir::setSignalHook([] { FromEnvironment().flushFromSignal(); });
        return a;
    }();
    return *instance;
}

Automation::Automation(bool headless, std::FILE* out, std::FILE* mirror, bool stampMirror)
    : headless_(headless), out_(out), mirror_(mirror), stampMirror_(stampMirror) {
    // Whatever stdio holds goes first: from now on the lines go by write(2).
    if (out_) {
        // Later lines bypass stdio, so anything stdio still holds for this stream must go out
        // first or it would appear after them.
        std::fflush(out_);
        outFd_ = ::fileno(out_);
    }
    if (mirror_) {
        std::fflush(mirror_);
        mirrorFd_ = ::fileno(mirror_);
    }
    // A flusher is started only when some plain line can be written; without one, writeEvent()
    // writes each line at once.
    if ((headless_ && out_) || mirror_) {
        // The flusher never takes a fatal signal: the main thread does.
        const GuardedSignalsBlocked blocked;
        flusher_ = std::thread([this] { flusherLoop(); });
    }
}

Automation::~Automation() {
    {
        std::lock_guard lock(mutex_);
        // Set under mutex_ so that the flusher's wait predicate cannot miss it.
        stopping_ = true;
    }
    wake_.notify_all();
    if (flusher_.joinable()) flusher_.join();
    // The flusher returns without writing when it stops, so whatever it left behind goes out here.
    flush();
    if (ownsMirror_ && mirror_) std::fclose(mirror_);
}

std::string Automation::OneLine(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r') {
            // CR LF counts as one break: "a\r\nb\rc" becomes a\nb\nc with literal backslashes.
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
        // The first wait ends on the first buffered line; the second lasts the full 50 ms unless
        // stopping, so lines queued meanwhile join the same batch.
        wake_.wait(lock, [this] { return pendingFlush_ || stopping_; });
        if (stopping_) return;
        // Lines that come meanwhile ride along with this batch.
        wake_.wait_for(lock, kFlushDelay, [this] { return stopping_; });
        if (stopping_) return;
        // flush() takes mutex_ itself; lines queued during the write set pendingFlush_ again, and
        // the loop picks them up.
        lock.unlock();
        flush();
        lock.lock();
    }
}

void Automation::buffered() {
    // Only the first line of a batch wakes the flusher; the flag stays set until flush() takes the
    // batch.
    if (!pendingFlush_) {
        pendingFlush_ = true;
        wake_.notify_one();
    }
}

bool Automation::append(Line* line) {
    // The link is stored with release only after the line is complete, so the handler's acquire
    // walk never sees half-built text.
    if (tail_)
        tail_->next.store(line, std::memory_order_release);
    else
        pending_.store(line);
    tail_ = line;
    pendingBytes_ += line->text.size();
    // Counts the bytes of every line since the last flush: the batch that reaches 64 KiB is
    // written by the producer itself.
    return pendingBytes_ >= kFlushSize;
}

void Automation::writeBatch(const Line* batch, bool fromSignal) const {
    if (fromSignal) {
        // One write(2) a line, no allocation.
        for (const Line* l = batch; l; l = l->next.load(std::memory_order_acquire))
            WriteFd(fdOf(l->sink), l->text.data(), l->text.size());
        return;
    }
    // One string per sink keeps each file's own order and costs one write per sink; a sink with no
    // lines gets an empty string, for which WriteFd makes no call.
    std::string bytes[3];
    for (const Line* l = batch; l; l = l->next.load(std::memory_order_acquire))
        bytes[static_cast<size_t>(l->sink)] += l->text;
    for (Sink sink : {Sink::Out, Sink::Mirror, Sink::Events})
        WriteFd(fdOf(sink), bytes[static_cast<size_t>(sink)].data(),
                bytes[static_cast<size_t>(sink)].size());
}

void Automation::flush() {
    // Held across taking and writing, so two concurrent flushes write their batches in the order
    // they took them.
    std::lock_guard io(ioMutex_);
    Line* batch;
    {
        std::lock_guard lock(mutex_);
        // In flight before it leaves the pending list: the handler looks at
        // pending first, so every line is in one of the two when it looks.
        batch = pending_.load();
        // inflight_ is set before pending_ is cleared, so a handler that reads pending_ first and
        // then inflight_ never misses the batch.
        inflight_.store(batch);
        pending_.store(nullptr);
        tail_ = nullptr;
        pendingBytes_ = 0;
        pendingFlush_ = false;
    }
    writeBatch(batch, false);
    inflight_.store(nullptr);
    // After a signal the batch is left allocated, as the handler may still be walking it.
    if (signalled_.load()) return;  // the handler may be reading it
    while (batch) delete std::exchange(batch, batch->next.load());
}

void Automation::flushFromSignal() {
    // Announced before looking, so no batch seen here is freed meanwhile.
    signalled_.store(true);
    const Line* pending = pending_.load();
    const Line* inflight = inflight_.load();
    // Between the two stores in flush() both pointers name the same batch; this check keeps it
    // from being written twice.
    if (inflight != pending) writeBatch(inflight, true);
    writeBatch(pending, true);
}

void Automation::writeLine(std::string_view kind, std::string_view text, bool now) {
    if (!headless_ || !out_ || !plainLines_) return;
    auto* line = new Line;
    // The extra three are ": " and the final line break; kind "status" with "Ready\r\n" gives
    // status: Ready\n followed by a real newline.
    line->text.reserve(kind.size() + text.size() + 3);
    line->text += kind;
    line->text += ": ";
    line->text += OneLine(text);
    line->text += '\n';
    queue(line, now);
}

void Automation::queue(Line* line, bool now) {
    bool full;
    {
        std::lock_guard lock(mutex_);
        full = append(line);
        if (!now && !full) buffered();
    }
    // flush() locks mutex_, so it is called only after the guard is released.
    if (now || full) flush();
}

void Automation::setEvents(MachineEvents* events, std::FILE* eventsOut) {
    if (eventsOut) {
        std::fflush(eventsOut);
        // Without eventsOut, eventsFd_ stays -1 and writeEvent() drops every line, while events_
        // is still set.
        eventsFd_ = ::fileno(eventsOut);
    }
    events_ = events;
}

void Automation::writeEvent(std::string text, bool now) {
    if (eventsFd_ < 0) return;
    auto* line = new Line;
    line->sink = Sink::Events;
    line->text = std::move(text);
    // Without a flusher nobody would write it later.
    queue(line, now || !flusher_.joinable());
}

int Automation::fdOf(Sink sink) const {
    switch (sink) {
        case Sink::Out:
            return outFd_;
        case Sink::Mirror:
            return mirrorFd_;
        case Sink::Events:
            return eventsFd_;
    }
    // Reached only for a value outside the three sinks.
    return -1;
}

std::string Automation::WithoutPassword(std::string_view line) {
    // The two log lines that name a password keep their shape, not its value.
    constexpr std::string_view kCommandLine = "Set password = ";
    constexpr std::string_view kCommandLineEnd = " in parameter input";
    constexpr std::string_view kSettings = "Set PassWd = ";
    constexpr std::string_view kHidden = "********";
    // "Set password = abc in parameter input" becomes the same line with ******** for abc; the
    // "null" form is kept as it is.
    if (line.starts_with(kCommandLine) && line.ends_with(kCommandLineEnd) &&
        line != "Set password = null in parameter input")
        return std::string(kCommandLine) + std::string(kHidden) + std::string(kCommandLineEnd);
    // "Set PassWd = " with nothing after it is kept unchanged.
    if (line.starts_with(kSettings) && line.size() > kSettings.size())
        return std::string(kSettings) + std::string(kHidden);
    return std::string(line);
}

void Automation::log(std::string_view shown) {
    // The window's System Log keeps the password; no stream of ours does.
    const std::string line = WithoutPassword(shown);
    writeLine("log", line);
    if (MachineEvents* e = events_) e->text("log", line);
    if (!mirror_) return;
    auto* mirrored = new Line;
    // A mirror on the headless output itself stays in the output's order.
    mirrored->sink = mirror_ != out_ ? Sink::Mirror : Sink::Out;
    // The mirror is written whether or not the run is headless or plain lines are on.
    if (stampMirror_) mirrored->text = WallClockStamp();
    mirrored->text += OneLine(line);
    mirrored->text += '\n';
    queue(mirrored, false);
}

void Automation::status(std::string_view text) {
    {
        std::lock_guard lock(mutex_);
        // anyStatus_ lets a first status that is empty still be written, since lastStatus_ starts
        // empty.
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
    // Written at once, as the run stops at the box.
    writeLine("box", t, true);
}

void Automation::message(std::string_view caption, std::string_view plainText) {
    std::string t(caption);
    t += ": ";
    t += plainText;
    if (MachineEvents* e = events_) e->message(caption, plainText);
    // Written at once, as the run waits on the message window.
    writeLine("message", t, true);
}

}  // namespace fw
