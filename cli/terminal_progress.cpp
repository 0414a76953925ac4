#include "cli/terminal_progress.h"

#include <cstdio>

namespace fw {

namespace {

constexpr const char* kClearLine = "\r\033[K";
constexpr int64_t kTftpBlock = 512;

}  // namespace

std::string ByteCount(int64_t bytes) {
    if (bytes < 1000) return std::to_string(bytes) + " B";
    const char* units[] = {"kB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / 1000;
    size_t unit = 0;
    while (value >= 1000 && unit + 1 < std::size(units)) {
        value /= 1000;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

std::string ProgressText(int64_t done, int64_t total, int64_t elapsedMs) {
    const int64_t percent = total > 0 ? done * 100 / total : 0;
    char head[8];
    std::snprintf(head, sizeof head, "%3lld%%", static_cast<long long>(percent));
    std::string text = std::string(head) + "  " + ByteCount(done) + " of " + ByteCount(total);
    if (elapsedMs >= 100) text += "  " + ByteCount(done * 1000 / elapsedMs) + "/s";
    return text;
}

std::string SummaryText(const RunOutcome& o) {
    std::string text = "fwupgrade: " + std::string(OutcomeKindName(o.kind)) + ": ";
    // A run that reached its transfer says what it moved; any other says why.
    const bool moved = !o.method.empty() && (o.ok || o.bytes > 0);
    return text + (moved ? OutcomeLogLine(o) : o.reason);
}

TerminalProgress::TerminalProgress(Write write, bool quiet, Clock clock)
    : write_(std::move(write)), quiet_(quiet), clock_(std::move(clock)) {}

void TerminalProgress::text(std::string_view type, std::string_view text) {
    if (type == "status") line(std::string(text));
}

void TerminalProgress::box(std::string_view caption, std::string_view text, Buttons, Answer) {
    line(std::string(caption) + ": " + std::string(text));
}

void TerminalProgress::message(std::string_view caption, std::string_view text) {
    line(std::string(caption) + ": " + std::string(text));
}

void TerminalProgress::device(const DeviceFields& d) {
    std::string text = "found " + std::string(d.address) + " (" + std::string(d.kind);
    if (!d.module.empty()) text += ", " + std::string(d.module);
    if (!d.description.empty()) text += ", " + std::string(d.description);
    line(text + ")");
}

void TerminalProgress::phase(std::string_view name, int64_t) {
    std::lock_guard lock(mutex_);
    // The bar counts data only in a transfer (a reboot's wait is none); its
    // last step may be drawn once the run has finished.
    if (name == "finished") return;
    tftp_ = name == "tftp";
    transfer_ = false;
    for (const char* moving : {"tftp", "http", "ftp", "rom_ftp", "rom_http", "backing_up"})
        transfer_ = transfer_ || name == moving;
}

void TerminalProgress::progress(int64_t done, int64_t total) {
    if (quiet_ || total <= 0) return;
    std::lock_guard lock(mutex_);
    if (!transfer_) return;
    const int64_t unit = tftp_ ? kTftpBlock : 1;
    done *= unit;
    total *= unit;
    const int64_t now = clock_();
    // A new transfer (another image, another method) starts its own line.
    if (total != total_ || done < done_) {
        if (drawn_) write_("\n");
        drawn_ = false;
        startedMs_ = now;
        drawnMs_ = now - kRedrawMs;
    }
    const bool complete = done >= total;
    const bool wasComplete = done_ >= total_ && total_ > 0 && total == total_;
    done_ = done;
    total_ = total;
    if (wasComplete) return;  // drawn at 100 % already
    if (!complete && now - drawnMs_ < kRedrawMs) return;
    drawnMs_ = now;
    draw();
    if (complete) {
        // Done: the line stays as it is, and what follows goes below it.
        write_("\n");
        drawn_ = false;
    }
}

void TerminalProgress::summary(const RunOutcome& outcome) {
    std::lock_guard lock(mutex_);
    // The bar's last step may not have reached us before the program ends
    // (it is coalesced): a transfer that succeeded moved every byte.
    if (!quiet_ && outcome.ok && outcome.bytes > 0 && !outcome.method.empty() &&
        (total_ == 0 || done_ < total_)) {
        done_ = total_ = outcome.bytes;
        draw();
    }
    if (drawn_) write_("\n");
    drawn_ = false;
    write_(SummaryText(outcome) + "\n");
}

void TerminalProgress::underSummary(const std::string& text) {
    std::lock_guard lock(mutex_);
    write_(text + "\n");
}

void TerminalProgress::line(const std::string& text) {
    if (quiet_) return;
    std::lock_guard lock(mutex_);
    write_((drawn_ ? std::string(kClearLine) : std::string()) + text + "\n");
    if (drawn_) {
        drawn_ = false;
        draw();
    }
}

void TerminalProgress::draw() {
    write_(kClearLine + ProgressText(done_, total_, clock_() - startedMs_));
    drawn_ = true;
}

}  // namespace fw
