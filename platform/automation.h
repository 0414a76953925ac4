// The automation contract of unattended runs. With FWUPGRADE_HEADLESS=1 every
// log line, status text, title change, message box, message window and device
// item is also written to standard error as one "kind: text" line, flushed as
// it happens; FWUPGRADE_LOG=<path> (or "-" for standard error) mirrors the
// System Log in any mode.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace fw {

// Process exit statuses of a run.
enum ExitStatus : int {
    kExitOk = 0,             // what the run asked for succeeded, or nothing was asked
    kExitRunFailed = 1,      // an upgrade or ROM download was asked for and did not succeed
    kExitStartupFailed = 2,  // the package could not be read
};

class Automation {
  public:
    // Reads FWUPGRADE_HEADLESS and FWUPGRADE_LOG. A mirror file that cannot
    // be opened is reported once on standard error and skipped.
    static Automation& FromEnvironment();

    // For tests: write headless lines to `out` and mirror the log to `mirror`
    // (either may be null).
    Automation(bool headless, std::FILE* out, std::FILE* mirror);
    ~Automation();
    Automation(const Automation&) = delete;
    Automation& operator=(const Automation&) = delete;

    bool headless() const { return headless_; }

    void log(std::string_view line);
    // A status text equal to the one before is not written again.
    void status(std::string_view text);
    void title(std::string_view text);
    void box(std::string_view caption, std::string_view text);
    void message(std::string_view caption, std::string_view plainText);
    void device(std::string_view item);

    // A line break (CR LF, LF or CR) inside a text becomes the two characters "\n".
    static std::string OneLine(std::string_view text);

  private:
    void writeLine(std::string_view kind, std::string_view text);

    bool headless_;
    std::FILE* out_;
    std::FILE* mirror_;
    bool ownsMirror_ = false;
    std::string lastStatus_;
    bool anyStatus_ = false;
    std::mutex mutex_;
};

}  // namespace fw
