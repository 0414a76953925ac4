// What a transport is given for one job and what it gives back. Every
// transport (TFTP upgrade, HTTP upgrade, FTP upgrade, HTTP and FTP ROM reads)
// takes a job and a report and ends with a TransportResult; nothing it needs
// is read from the window while it runs, and nothing it leaves is kept on the
// transport object for the caller to fish out.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "package/message_entry.h"
#include "package/package_table.h"
#include "platform/ui_seams.h"
#include "transport/tftp_asked.h"

namespace fw {

// One upgrade: the run's own copy of the package table and of the router's
// data, taken when the run starts, so Browse or a password edit during the
// run cannot change what the transport sends.
struct UpgradeJob {
    PackageTable package;
    std::string routerAddress;
    std::string password;
    std::string romId;
    uint16_t port = 0;  // 0: the method's own port (TFTP 69, HTTP 80, FTP 21)
    TftpOptions tftp;   // resends and options asked for TFTP; none: the plain transfer
};

// One ROM read-back of `length` bytes from `start` into `outputPath`.
struct RomJob {
    std::string routerAddress;
    std::string password;
    uint32_t start = 0;
    uint32_t length = 0;
    std::string outputPath;
    uint16_t port = 0;  // 0: the method's own port (HTTP 80, FTP 21)
};

// How a transport hands over a message file the selection rule stopped at:
// whoever shows messages (the run, between transfers) calls `resume` once
// it has closed, or was not to be shown. `resume` is called later, from the
// window's event loop, never from inside this call and never once the run
// is cancelled; it may be called from another thread than the transport's
// (the HTTP worker's), so it must only wake the transport up.
using MessageShow = std::function<void(const MessageFile& message, std::function<void()> resume)>;

// Where a transport reports while it works. In the program the seams are
// Qt adapters that may be called from the HTTP worker thread.
struct Report {
    LogPane& log;
    StatusLine& status;
    ProgressBar& progress;
    Dialogs& dialogs;
    MessageShow showMessage;
    // Called whenever the job moves (an image started, data acknowledged),
    // so the run's watchdog counts silence rather than the whole job.
    std::function<void()> moved = [] {};
    // TFTP only: every image is in and the router reboots; the job ends
    // after the reboot wait.
    std::function<void()> allSent = [] {};
    // Set by the run when it is cancelled; a transport that sees it stops at
    // its next step, shows nothing more and ends Cancelled.
    const std::atomic<bool>* cancelled = nullptr;

    bool isCancelled() const { return cancelled && cancelled->load(); }
};

// How a job ended, in the same words for every transport.
enum class TransportStatus : uint8_t {
    Ok,
    PasswordRefused,  // the router refused the login
    ImageRefused,     // the router refused an image it was sent, or its name
    ShortData,        // a ROM read ended before every byte asked for came
    Failed,           // any other failure; the next method may be tried
    GaveUp,           // a failure after which no other method is tried
    Cancelled,        // the run cancelled the job
    Aborted,          // the job threw: a fault on this side, said in lastError
};

// The result every job ends with: the run decides by `status`; the texts
// say why.
struct TransportResult {
    TransportStatus status = TransportStatus::Failed;
    std::string lastError;         // the text that says why it failed
    std::string upgradedSections;  // section letters of the images sent
    int32_t filesSent = 0;
    int64_t bytesSent = 0;  // image (or ROM) bytes moved

    bool ok() const { return status == TransportStatus::Ok; }
};

// How a job that runs on the GUI thread's event loop (TFTP, FTP) hands its
// result back: called once, after the transport has let go of the report.
using JobDone = std::function<void(const TransportResult&)>;

}  // namespace fw
