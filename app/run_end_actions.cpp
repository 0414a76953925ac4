#include "app/run_end_actions.h"

namespace fw {

namespace {

// A ROM download's window has no Upgrade: it closes once the data is in,
// or once the read is refused.
EndActions RomEnd(const RunOutcome& o) {
    switch (o.step) {
        case RunStep::Router:
            return {};
        case RunStep::Transfer:
            if (o.method == "FTP" && o.kind != OutcomeKind::PasswordRefused)
                return {std::nullopt, FrontEnd::CloseUnlessLogShown};
            return {std::nullopt, FrontEnd::Close};
        default:
            return {std::nullopt, FrontEnd::Close};
    }
}

// The end of a transfer the run sent by `o.method`.
EndActions TransferEnd(const RunOutcome& o, const FrontFacts& f) {
    const FrontEnd unattendedExit = f.interactive ? FrontEnd::Stay : FrontEnd::Exit;
    if (o.method == "TFTP") {
        // A recovered router comes back in normal mode: the window looks for it again.
        if (o.transferOk && f.interactive) return {false, FrontEnd::SearchAgain};
        return {false, unattendedExit};
    }
    if (o.method == "HTTP") return {o.transferOk, unattendedExit};
    if (!o.transferOk) return {false, FrontEnd::Stay};  // FTP refused the password or image
    return {true,
            f.haveFiles == 1 && !f.factoryRelease ? FrontEnd::ExitUnlessLogShown : FrontEnd::Stay};
}

}  // namespace

EndActions ActionsAtEnd(const RunOutcome& o, const FrontFacts& f) {
    if (o.abandoned) return {false, FrontEnd::Close};
    if (o.kind == OutcomeKind::Cancelled) return {};
    if (o.rom) return RomEnd(o);
    switch (o.step) {
        case RunStep::Images:  // nothing was asked of the router: the user mends it
            return {};
        case RunStep::Router:
        case RunStep::Login:
            return {false, FrontEnd::Stay};
        case RunStep::Method:
            return {false, f.haveFiles == 1 && !f.factoryRelease ? FrontEnd::ExitUnlessLogShown
                                                                 : FrontEnd::Stay};
        case RunStep::Backup:
            return {false, FrontEnd::Close};
        case RunStep::Plan:
            return {true, f.interactive ? FrontEnd::Stay : FrontEnd::Exit};
        case RunStep::Transfer:
            return TransferEnd(o, f);
    }
    return {};
}

}  // namespace fw
