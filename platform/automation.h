// The automation contract of unattended runs. With FWUPGRADE_HEADLESS=1 every
// log line, status text, title change, message box, message window and device
// item is also written to standard error as one "kind: text" line;
// FWUPGRADE_LOG=<path> (or "-" for standard error) mirrors the System Log in
// any mode, each line prefixed with its wall-clock time ("<seconds>.<micro> ")
// when FWUPGRADE_LOG_TIME=1.
//
// Lines are buffered, not written one by one: a transfer logs a line or two
// per datagram, and a write per line costs more than the datagram. What is
// buffered reaches its file within 50 ms, at once for a message box or a
// message window (the run waits there), and at exit or a fatal signal.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/machine_events.h"

namespace fw {

// Process exit statuses of a run.
enum ExitStatus : int {
    kExitOk = 0,             // what the run asked for succeeded, or nothing was asked
    kExitRunFailed = 1,      // an upgrade or ROM download was asked for and did not succeed
    kExitStartupFailed = 2,  // the package could not be read
};

class Automation {
  public:
    // Reads FWUPGRADE_HEADLESS, FWUPGRADE_LOG and FWUPGRADE_LOG_TIME. A
    // mirror file that cannot be opened is reported once on standard error
    // and skipped. The instance lives until the process ends and is flushed
    // by exit() and by the fatal-signal handler of TempDir.
    static Automation& FromEnvironment();

    // For tests: write headless lines to `out` and mirror the log to `mirror`
    // (either may be null; they may be the same file).
    Automation(bool headless, std::FILE* out, std::FILE* mirror, bool stampMirror = false);
    ~Automation();
    Automation(const Automation&) = delete;
    Automation& operator=(const Automation&) = delete;

    bool headless() const { return headless_; }
    // Off: the "kind: text" lines are no longer written (a front end of its
    // own shows the run through the events); the mirror goes on.
    void setPlainLines(bool on) { plainLines_ = on; }

    // The line as the window shows it; written without its password.
    void log(std::string_view line);
    // A status text equal to the one before is not written again.
    void status(std::string_view text);
    void title(std::string_view text);
    // A message box, answered with `answer` (the events name its buttons).
    void box(std::string_view caption, std::string_view text, Buttons buttons = Buttons::Ok,
             Answer answer = Answer::Ok);
    void message(std::string_view caption, std::string_view plainText);
    void device(std::string_view item);
    // The same line, and the device's fields for the events.
    void device(std::string_view item, const DeviceFields& fields);
    // Another headless line of `kind` (the toolkit's own diagnostics).
    void note(std::string_view kind, std::string_view text);

    // --json: the events go to `events` as well (null: no events). It must
    // live until the process ends. The lines it makes go to `eventsOut`
    // through writeEvent(), in this one's batches, so that the signal
    // handler writes them as it writes the rest.
    void setEvents(MachineEvents* events, std::FILE* eventsOut);
    MachineEvents* events() const { return events_; }
    // One whole line (with its line break) for the events' output: out
    // within the usual delay, or at once when `now`.
    void writeEvent(std::string line, bool now);

    // Writes whatever is buffered now.
    void flush();
    // From the fatal-signal handler: writes with write(2), without a lock,
    // every line not yet known to be out (one that was half-written when
    // the signal came goes out again whole).
    void flushFromSignal();

    // A line break (CR LF, LF or CR) inside a text becomes the two characters "\n".
    static std::string OneLine(std::string_view text);
    // A log line with any password in it replaced by "********": the lines
    // log() writes (standard error, the mirror, the events) never hold one.
    static std::string WithoutPassword(std::string_view line);

  private:
    // One line on its way out. Linked into a batch only when complete and
    // never changed after, so the signal handler can walk a batch while
    // another thread adds to it or writes it.
    enum class Sink : uint8_t { Out, Mirror, Events };
    struct Line {
        std::atomic<Line*> next{nullptr};
        Sink sink = Sink::Out;
        std::string text;
    };

    void writeLine(std::string_view kind, std::string_view text, bool now = false);
    // Queues `line`; written at once when `now` or when the batch is full.
    void queue(Line* line, bool now);
    int fdOf(Sink sink) const;
    // Links `line` into the pending batch; true when the batch is large
    // enough to go out now. Caller holds mutex_.
    bool append(Line* line);
    // Caller holds mutex_.
    void buffered();
    void flusherLoop();
    // Writes one batch to its files, in order.
    void writeBatch(const Line* batch, bool fromSignal) const;

    bool headless_;
    std::FILE* out_;
    std::FILE* mirror_;
    // Taken at start: the handler writes to these.
    int outFd_ = -1;
    int mirrorFd_ = -1;
    int eventsFd_ = -1;
    bool stampMirror_;
    bool ownsMirror_ = false;
    std::string lastStatus_;
    bool anyStatus_ = false;
    std::atomic<MachineEvents*> events_{nullptr};
    std::atomic<bool> plainLines_{true};

    std::mutex mutex_;
    // Lines not yet taken for writing, oldest first; tail_ and the size are
    // under mutex_, the head is read by the handler.
    std::atomic<Line*> pending_{nullptr};
    Line* tail_ = nullptr;
    size_t pendingBytes_ = 0;
    // The batch being written, readable to the handler until it is out.
    std::atomic<Line*> inflight_{nullptr};
    // Set by the handler: batches are no longer freed, as it may be reading.
    std::atomic<bool> signalled_{false};
    // Serialises the writes so that batches reach the files in order.
    std::mutex ioMutex_;
    std::condition_variable wake_;
    bool pendingFlush_ = false;
    bool stopping_ = false;
    std::thread flusher_;
};

}  // namespace fw
