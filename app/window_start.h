// How the main window starts: the command line and the package appended to
// the program file when it is created, then, when it is first shown, the
// kind of run they ask for (from the command line or the packaged settings
// record).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/advice.h"
#include "package/package_reader.h"

namespace fw {

class MainWindow;

class WindowStart {
  public:
    explicit WindowStart(MainWindow& window) : w_(window) {}

    // Version lines, defaults, command line, package. `args` are the
    // arguments after the program name; `tempDir` ends with '/'.
    void create(const std::vector<std::string>& args, const std::string& exePath,
                const std::string& tempDir);
    // The first activation: an unattended run, a preset router, a ROM
    // download or the search.
    void activate();
    // True when start-up failed and the program must end before its loop.
    bool fatal() const { return fatal_; }
    // Where a packaged message is shown while the package is read.
    void setMessageHandler(PackageReader::MessageHandler h) { messages_ = std::move(h); }
    // The package's extracted files go with the reader.
    void closePackage() { reader_.reset(); }

    std::string ROMID;
    bool CommandLineMode = false;
    bool LogRequested = false;
    // The command line fitted none of its forms: why (for the result).
    std::string RefusedReason;
    // The package's own advice records.
    std::vector<PackageAdvice> AdviceRecords;

  private:
    void activateFromCommandLine();
    int32_t applySettingsRecord();
    void fail();
    void readAdvice(const PackageTable& table);

    MainWindow& w_;
    std::unique_ptr<PackageReader> reader_;
    PackageReader::MessageHandler messages_;
    bool fatal_ = false;
};

}  // namespace fw
