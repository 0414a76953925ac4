// The phases of one run and the only moves between them. The run changes
// its phase in one place (UpgradeRun::enter), which refuses any move that
// is not in kRunTransitions; the numbers users see (UpgradeState) are read
// from the phase and how the run ended.
#pragma once

#include <array>
#include <cstdint>

#include "engine/run_codes.h"

namespace fw {

enum class RunPhase : uint8_t {
    Idle,           // nothing asked yet, or a check refused the run
    Checking,       // router listed, images readable, router answers echo
    ProbingLogin,   // the web server's login probe
    Tftp,           // images go out over TFTP
    TftpRebooting,  // every image is in; the router reboots
    Http,           // the HTTP upload on its worker
    Ftp,            // the FTP upload
    RomFtp,         // ROM read over FTP
    RomHttp,        // ROM read over HTTP, on the worker
    DryRun,         // --check: the chosen method's first step without an image, then the plan
    BackingUp,      // --backup: the ROM range read before the upload
    Confirming,     // upgraded: waiting for the router to answer again (--confirm)
    Finished,       // the run ended; its outcome is known
    Message,        // a packaged message is shown between transfers; the transfer waits
};

struct PhaseMove {
    RunPhase from;
    RunPhase to;
};

// Every move a run may make. A run starts from Idle or from the end of the
// last one, and every phase can end the run (a refusal, a failure, a stall
// or a cancel).
inline constexpr std::array kRunTransitions{
    PhaseMove{RunPhase::Idle, RunPhase::Checking},
    PhaseMove{RunPhase::Finished, RunPhase::Checking},
    PhaseMove{RunPhase::Checking, RunPhase::Tftp},
    PhaseMove{RunPhase::Checking, RunPhase::ProbingLogin},
    PhaseMove{RunPhase::Checking, RunPhase::Ftp},
    PhaseMove{RunPhase::Checking, RunPhase::RomFtp},
    PhaseMove{RunPhase::Checking, RunPhase::Finished},
    PhaseMove{RunPhase::ProbingLogin, RunPhase::Http},
    PhaseMove{RunPhase::ProbingLogin, RunPhase::Ftp},  // old firmware
    PhaseMove{RunPhase::ProbingLogin, RunPhase::Finished},
    PhaseMove{RunPhase::Tftp, RunPhase::TftpRebooting},
    PhaseMove{RunPhase::Tftp, RunPhase::Finished},
    PhaseMove{RunPhase::TftpRebooting, RunPhase::Finished},
    PhaseMove{RunPhase::TftpRebooting, RunPhase::Confirming},
    PhaseMove{RunPhase::Http, RunPhase::Finished},
    PhaseMove{RunPhase::Http, RunPhase::Confirming},
    PhaseMove{RunPhase::Ftp, RunPhase::ProbingLogin},  // FTP failed: HTTP takes over
    PhaseMove{RunPhase::Ftp, RunPhase::Finished},
    PhaseMove{RunPhase::Ftp, RunPhase::Confirming},
    PhaseMove{RunPhase::Confirming, RunPhase::Finished},
    PhaseMove{RunPhase::RomFtp, RunPhase::RomHttp},
    PhaseMove{RunPhase::RomFtp, RunPhase::Finished},
    PhaseMove{RunPhase::RomHttp, RunPhase::Finished},
    // A dry run stops where the first image byte would go: TFTP and FTP
    // chosen at once, HTTP (or old firmware's FTP) after the login probe; an
    // FTP login that fails (no server, a refused greeting) hands over to
    // HTTP as in a real run.
    PhaseMove{RunPhase::Checking, RunPhase::DryRun},
    PhaseMove{RunPhase::ProbingLogin, RunPhase::DryRun},
    PhaseMove{RunPhase::DryRun, RunPhase::ProbingLogin},
    PhaseMove{RunPhase::DryRun, RunPhase::Finished},
    // A backup comes where the HTTP or FTP upload would start; only a
    // complete one lets the upload begin.
    PhaseMove{RunPhase::Checking, RunPhase::BackingUp},
    PhaseMove{RunPhase::ProbingLogin, RunPhase::BackingUp},
    PhaseMove{RunPhase::BackingUp, RunPhase::Http},
    PhaseMove{RunPhase::BackingUp, RunPhase::Ftp},
    PhaseMove{RunPhase::BackingUp, RunPhase::Finished},
    // A message the upload's selection stops at is shown between its
    // transfers; the upload goes on when it closes.
    PhaseMove{RunPhase::Tftp, RunPhase::Message},
    PhaseMove{RunPhase::Http, RunPhase::Message},
    PhaseMove{RunPhase::Ftp, RunPhase::Message},
    PhaseMove{RunPhase::Message, RunPhase::Tftp},
    PhaseMove{RunPhase::Message, RunPhase::Http},
    PhaseMove{RunPhase::Message, RunPhase::Ftp},
    PhaseMove{RunPhase::Message, RunPhase::Finished},
};

constexpr bool TransitionAllowed(RunPhase from, RunPhase to) {
    for (const PhaseMove& m : kRunTransitions)
        if (m.from == from && m.to == to) return true;
    return false;
}

const char* PhaseName(RunPhase phase);

// A transfer is under way: Exit is refused, closing asks first, and the
// watchdog counts seconds without progress. A message between transfers is
// part of the upload, as it was when the window showed it from inside one.
constexpr bool IsTransfer(RunPhase phase) {
    return phase == RunPhase::Tftp || phase == RunPhase::Http || phase == RunPhase::Ftp ||
           phase == RunPhase::Message;
}

// The number the window's exit checks and the log know a run by: the
// running state of its transfer, or how its last transfer ended.
UpgradeState StateOf(RunPhase phase, UpgradeMethod lastMethod, bool ok);

}  // namespace fw
