// The command-line front end on a terminal: a person watching an unattended
// run wants the status texts, boxes and devices as lines, one progress line
// per transfer that rewrites itself (percent, bytes, rate), and one summary
// at the end; not two System Log lines for every TFTP block, which stay in
// FWUPGRADE_LOG and the window's log. --quiet keeps the summary alone.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "engine/run_outcome.h"
#include "platform/machine_events.h"

namespace fw {

// "512 B", "1.2 kB", "34.5 MB" (powers of 1000, as transfer rates are given).
std::string ByteCount(int64_t bytes);
// " 42%  1.2 MB of 2.9 MB  850.0 kB/s"; no rate before a tenth of a second.
std::string ProgressText(int64_t done, int64_t total, int64_t elapsedMs);
// "fwupgrade: success: Upgrade of 192.168.1.1 by HTTP : 1 image, 4096 bytes
// sent, success": the outcome's kind, then its log line or its reason.
std::string SummaryText(const RunOutcome& outcome);

class TerminalProgress : public MachineEvents {
  public:
    using Write = std::function<void(std::string text)>;
    using Clock = std::function<int64_t()>;  // monotonic milliseconds

    // `write` takes pieces of text for the terminal, in order.
    TerminalProgress(Write write, bool quiet, Clock clock);

    void text(std::string_view type, std::string_view text) override;
    void box(std::string_view caption, std::string_view text, Buttons buttons,
             Answer answer) override;
    void message(std::string_view caption, std::string_view text) override;
    void device(const DeviceFields& device) override;
    void phase(std::string_view name, int64_t monotonicMs) override;
    // Bytes for HTTP and FTP; 512-byte blocks while the phase is TFTP's.
    void progress(int64_t done, int64_t total) override;

    // The run's last words: the progress line (if any) ends first.
    void summary(const RunOutcome& outcome);
    // A line that belongs with the summary (what to do next), quiet or not.
    void underSummary(const std::string& text);

    // The least time between two drawings of the progress line.
    static constexpr int64_t kRedrawMs = 100;

  private:
    // A line of its own: above the progress line, which is drawn again.
    void line(const std::string& text);
    void draw();

    Write write_;
    const bool quiet_;
    Clock clock_;
    std::mutex mutex_;
    bool tftp_ = false;
    bool transfer_ = false;  // the phase is a transfer's
    bool drawn_ = false;     // a progress line is on the terminal, without its line break
    int64_t done_ = 0, total_ = 0;
    int64_t startedMs_ = 0, drawnMs_ = -kRedrawMs;
};

}  // namespace fw
