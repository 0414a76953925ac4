// What one run ended with: everything a person, a script or a playbook needs
// to decide what happened. The run fills it; the window, the log line, the
// JSON result and the history read it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

// What the run was asked to do.
enum class Operation { Search, Put, Set, Get, Upgrade /* the window's own Upgrade */ };

// How a run ended. The exit status stays 0/1/2; the kind tells the rest.
enum class OutcomeKind {
    Success,
    PasswordRefused,
    ImageRefused,
    RouterNotFound,
    NotAnswering,
    TransferFailed,
    Stalled,
    Cancelled,
    LocalError,
    RomShort,
    RefusedInput,
    // A dry run found nothing in the way.
    Checked,
    // After an accepted upgrade: the router answered again, never did, or
    // answered with other firmware than expected.
    Confirmed,
    NotReturned,
    OtherFirmware,
    // The package's digests or signature do not hold: nothing was sent.
    IntegrityFailed,
};

// The kind's name in machine-readable results ("password_refused").
std::string_view OutcomeKindName(OutcomeKind kind);
const char* OperationName(Operation op);

struct RouterRecord {
    std::string address;
    std::string module;       // the ROM ID it answers the search with
    std::string description;  // usually the firmware version
    std::string kind;         // as the device list names it
};

struct ImageRecord {
    std::string name;  // the package record's name
    int64_t bytes = 0;
    std::string sha256;     // lower-case hex
    std::string sections;   // section letters
    bool verified = false;  // its digest matched the package's manifest
};

struct RomRecord {
    uint32_t start = 0;
    uint32_t length = 0;
    std::string file;
    int64_t bytes = 0;
    std::string sha256;
    bool partialKept = false;  // <file>.partial holds what arrived
};

// After an accepted upgrade, when asked for: how the wait for the router
// to answer again ended.
struct ConfirmRecord {
    bool asked = false;   // the wait began (the upgrade had succeeded)
    std::string kind;     // confirmed, not_returned, other_firmware or cancelled
    int64_t afterMs = 0;  // from the start of the wait to its verdict
    int looks = 0;        // looks at the router
    std::string module;   // what the last look heard, "" for nothing
    std::string description;
    std::string expect;  // the text asked for ("" = any)
};

// One phase the run went through and how long it lasted.
struct PhaseSpan {
    std::string phase;
    int64_t ms = 0;
};

// A dry run's answer: what the upgrade would send, where and by which method.
struct RunPlan {
    std::string method;  // "TFTP", "HTTP" or "FTP"
    std::string router;  // the address
    std::vector<ImageRecord> images;
    int64_t bytes() const;
};

// What to do next after a failure: a stable id and words for the bench.
struct AdviceNote {
    std::string id;
    std::string text;
};

// The step a run was at when it ended: with the kind and the method, what a
// front end decides its buttons and its end by.
enum class RunStep : uint8_t {
    Images,    // the images (or a ROM range and file) were checked before anything was sent
    Router,    // the router was looked up and echoed
    Method,    // the images were good; the upgrade method was being chosen
    Login,     // the login probe, or a dry run's FTP login
    Backup,    // --backup's ROM read before the upload
    Transfer,  // an upload or a ROM read (and a --confirm wait after it)
    Plan,      // a dry run reached the point where it would send
};

struct RunOutcome {
    Operation operation = Operation::Upgrade;
    bool rom = false;  // a ROM download rather than an upgrade
    bool ok = false;
    OutcomeKind kind = OutcomeKind::LocalError;
    std::string reason;  // in words
    RouterRecord routerInfo;
    std::string router;                     // the address, as the log names it
    std::string method;                     // "TFTP", "HTTP" or "FTP": the one that ended the run
    std::vector<std::string> methodsTried;  // in order
    int32_t images = 0;                     // upgrade: images sent
    std::string sections;                   // upgrade: their section letters
    std::vector<ImageRecord> imageRecords;
    int64_t bytes = 0;       // image bytes sent, or ROM bytes saved
    std::string verdict;     // the router's own words, when it gave any
    std::string outputFile;  // ROM download
    RomRecord romRecord;
    ConfirmRecord confirmation;
    std::optional<RomRecord> backup;  // --backup: the ROM range read before the upload
    std::vector<PhaseSpan> phases;
    int exitStatus = 1;
    std::vector<RouterRecord> routersFound;  // a search: every router it listed
    std::string endedAt;                     // UTC, ISO 8601, when the program ended
    bool reachedRouter = false;              // something was sent to the router
    std::optional<RunPlan> plan;             // a dry run that found nothing in the way
    RunStep step = RunStep::Images;          // where the run ended
    bool transferOk = false;  // the transport sent every image (the sections may still differ)
    bool abandoned = false;   // gave up abnormally (a stall, an aborted login): nothing follows
    // Facts the advice needs that the rest does not show.
    bool transferMoved = false;    // a stalled transfer had heard from the router
    bool otherInterfaces = false;  // no router found, and another interface could be searched
    bool echoRefused = false;      // this user may send no ICMP echo
    // Unset: the generic advice of the kind; set once the package's own words are known.
    std::optional<std::vector<AdviceNote>> advice;
    std::string signatureStatus = "absent";  // good, bad, untrusted or absent
    std::string signatureKeyId;              // of the package's signature, when it has one
};

std::string OutcomeStatus(const RunOutcome& o);
std::string OutcomeLogLine(const RunOutcome& o);

}  // namespace fw
