/*
 * Names each RunPhase for logs and results, and derives the UpgradeState number that exit checks
 * use. StateOf reports a running state while a transfer phase is active. Once the run has finished
 * or is confirming, it asks EndedState, which picks a done or failed state from the last method
 * and whether it succeeded. Any phase that is not a transfer or an end counts as Idle.
 */
#include "engine/run_phase.h"

namespace fw {

const char* PhaseName(RunPhase phase) {
    switch (phase) {
        case RunPhase::Idle:
            return "idle";
        case RunPhase::Checking:
            return "checking";
        case RunPhase::ProbingLogin:
            return "probing_login";
        case RunPhase::Tftp:
            return "tftp";
        case RunPhase::TftpRebooting:
            return "tftp_rebooting";
        case RunPhase::Http:
            return "http";
        case RunPhase::Ftp:
            return "ftp";
        case RunPhase::RomFtp:
            return "rom_ftp";
        case RunPhase::RomHttp:
            return "rom_http";
        case RunPhase::DryRun:
            return "dry_run";
        case RunPhase::BackingUp:
            return "backing_up";
        case RunPhase::Confirming:
            return "confirming";
        case RunPhase::Finished:
            return "finished";
        case RunPhase::Message:
            return "message";
    }
    return "idle";
}

namespace {

UpgradeState EndedState(UpgradeMethod lastMethod, bool ok) {
    switch (lastMethod) {
        case UpgradeMethod::Tftp:
            return ok ? UpgradeState::TftpDone : UpgradeState::TftpFailed;
        case UpgradeMethod::Http:
        // The HTTP fallback after FTP reports as HTTP, so its end looks the same as a plain HTTP
        // upload.
        case UpgradeMethod::HttpAfterFtp:
            return ok ? UpgradeState::HttpDone : UpgradeState::HttpFailed;
        case UpgradeMethod::Ftp:
            // A refused FTP login or image leaves nothing to warn about at Exit.
            return ok ? UpgradeState::FtpDone : UpgradeState::Idle;
        // Unknown and any other method end as Idle whatever ok says.
        default:
            return UpgradeState::Idle;
    }
}

}  // namespace

UpgradeState StateOf(RunPhase phase, UpgradeMethod lastMethod, bool ok) {
    switch (phase) {
        case RunPhase::Tftp:
            return UpgradeState::TftpRunning;
        case RunPhase::TftpRebooting:
            // While the router reboots, every image has already been sent, so the TFTP upload
            // already counts as done.
            return UpgradeState::TftpDone;
        case RunPhase::ProbingLogin:  // the web server's login comes first
        case RunPhase::Http:
            return UpgradeState::HttpRunning;
        case RunPhase::Ftp:
            return UpgradeState::FtpRunning;
        case RunPhase::Finished:
            return EndedState(lastMethod, ok);
        case RunPhase::Confirming:  // the transfer is done; only the wait is left
            // The ok flag is ignored here, so an FTP upload that is still being confirmed reads
            // FtpDone. Only the move to Finished can turn it into a failed or Idle state.
            return EndedState(lastMethod, true);
        case RunPhase::Message:  // the upload's transfer waits for it
            // A message phase shows the running state of the method it paused. Anything other than
            // TFTP or FTP, including HttpAfterFtp, reads as HTTP running.
            return lastMethod == UpgradeMethod::Tftp  ? UpgradeState::TftpRunning
                   : lastMethod == UpgradeMethod::Ftp ? UpgradeState::FtpRunning
                                                      : UpgradeState::HttpRunning;
        // Covers Idle, Checking, RomFtp, RomHttp, DryRun and BackingUp: none of them has an upload
        // under way.
        default:
            return UpgradeState::Idle;
    }
}

}  // namespace fw
