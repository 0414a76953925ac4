// What a front end does when a run moves on or ends: the run reports its
// phase and its outcome, and this table turns them into the window's (or
// the command line's) own actions: whether Upgrade is offered, and how the
// front end ends.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/run_outcome.h"
#include "engine/run_phase.h"

namespace fw {

// How the front end goes on after a run.
enum class FrontEnd : uint8_t {
    Stay,                // the user decides
    Exit,                // as the Exit button
    ExitUnlessLogShown,  // the same, unless the user keeps the log open
    Close,               // the window goes, without the close query
    CloseUnlessLogShown,
    SearchAgain,  // Refresh, then Select
};

// What the front end knows of its own start, beside the outcome.
struct FrontFacts {
    bool interactive = true;  // a user is there (not a put or get)
    int haveFiles = 0;        // the package brought images (1) or not (0)
    bool factoryRelease = false;
};

struct EndActions {
    std::optional<bool> offerUpgrade;  // unset: Upgrade stays as it is
    FrontEnd end = FrontEnd::Stay;
};

EndActions ActionsAtEnd(const RunOutcome& o, const FrontFacts& facts);

// A run that has gone past its checks is not started again until it ends.
constexpr bool WithdrawsUpgrade(RunPhase phase) {
    return phase == RunPhase::ProbingLogin || phase == RunPhase::BackingUp ||
           phase == RunPhase::DryRun || phase == RunPhase::Tftp || phase == RunPhase::Http ||
           phase == RunPhase::Ftp || phase == RunPhase::RomFtp || phase == RunPhase::RomHttp;
}

}  // namespace fw
