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
#include "package/integrity.h"
#include "package/package_reader.h"

namespace fw {

class Session;
struct RunOutcome;

class WindowStart {
  public:
    explicit WindowStart(Session& session) : w_(session) {}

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

    // After create(): the package's manifest and signature against the
    // trusted keys. False, after the box and the log lines, when the package
    // is refused; then IntegrityRefusal says why. Sets the run's check of the
    // images where it starts sending.
    bool checkIntegrity(const std::vector<std::string>& trustedKeyFiles, bool requireSignature);
    const IntegrityVerdict& integrity() const { return integrity_; }
    // The signature and the images' verified marks of a result.
    void describeIntegrity(RunOutcome& o) const;
    std::string IntegrityRefusal;

    std::string ROMID;
    bool CommandLineMode = false;
    bool LogRequested = false;
    // The command line fitted none of its forms: why (for the result).
    std::string RefusedReason;
    // A put with no image to send: why (the run's reason when it never starts).
    std::string NoImageReason;
    // The package's own advice records.
    std::vector<PackageAdvice> AdviceRecords;

  private:
    void activateFromCommandLine();
    int32_t applySettingsRecord();
    void fail();
    void readAdvice(const PackageTable& table);

    Session& w_;
    std::unique_ptr<PackageReader> reader_;
    PackageReader::MessageHandler messages_;
    bool fatal_ = false;
    bool packageUsed_ = false;  // the run's table is the package's
    IntegrityVerdict integrity_;
};

}  // namespace fw
