// --backup FILE START LENGTH: before the upload of an HTTP or FTP upgrade,
// the ROM range is read into FILE with the ROM read the program already has
// (the same checks and the same complete-or-.partial file); the upload
// starts only once the backup is complete, and a backup that fails ends the
// run before any image byte.
#include "engine/outcome_details.h"
#include "engine/rom_numbers.h"
#include "engine/upgrade_run.h"
#include "platform/rom_file.h"

namespace fw {

bool UpgradeRun::backupFirst(UpgradeMethod method) {
    const BackupSettings& b = settings.Backup;
    if (!b.asked() || inHand_.backedUp) return false;
    LogPane& log = host_.log();
    outcome_.step = RunStep::Backup;
    if (method == UpgradeMethod::Tftp) {
        const std::string why =
            "Backup not possible: a router in recovery mode has no ROM read; nothing was sent";
        log.append(why);
        finish(OutcomeKind::RefusedInput, why);
        return true;
    }
    const RomRange range = CheckRomRange(b.start, b.length);
    const std::string noFile = range.problem.empty() ? RomOutputProblem(b.file) : "";
    if (!range.problem.empty() || !noFile.empty()) {
        const std::string why =
            "Backup refused: " + (range.problem.empty() ? noFile : range.problem);
        log.append(why);
        finish(range.problem.empty() ? OutcomeKind::LocalError : OutcomeKind::RefusedInput, why);
        return true;
    }
    RomJob job;
    job.routerAddress = inHand_.upgradeJob.routerAddress;
    job.password = inHand_.upgradeJob.password;
    job.start = range.start;
    job.length = range.length;
    job.outputPath = b.file;
    inHand_.romJob = job;
    inHand_.afterBackup = method;
    RomTransport* read = method == UpgradeMethod::Ftp ? jobs_.romFtp : jobs_.romHttp;
    job.port = method == UpgradeMethod::Ftp
                   ? settings.FtpPort
                   : (inHand_.httpPort ? inHand_.httpPort : settings.WebPort);
    log.append("Backup of the ROM range before the upload, into " + b.file);
    enter(RunPhase::BackingUp);
    if (!read) {
        backupDone(TransportResult{});
        return true;
    }
    read->start(job, report(), deliverTo(Transport::Backup));
    return true;
}

void UpgradeRun::backupDone(const TransportResult& r) {
    if (cancelled_ || r.status == TransportStatus::Cancelled) return;
    const bool ok = r.ok();
    outcome_.backup = RomRecordOf(inHand_.romJob, ok);
    LogPane& log = host_.log();
    if (!ok) {
        const std::string why = "Backup failed, nothing was sent: " + r.lastError;
        log.append(why);
        finish(r.status == TransportStatus::ShortData         ? OutcomeKind::RomShort
               : r.status == TransportStatus::PasswordRefused ? OutcomeKind::PasswordRefused
                                                              : OutcomeKind::TransferFailed,
               why);
        dialogs_->messageBox(why, "Failure", Buttons::Ok, Icon::None);
        return;
    }
    log.append("Backup complete: " + std::to_string(outcome_.backup->bytes) + " bytes in " +
               outcome_.backup->file + ", SHA-256 " + outcome_.backup->sha256);
    inHand_.backedUp = true;
    if (inHand_.afterBackup == UpgradeMethod::Ftp)
        startFtp();
    else
        startHttp();
}

}  // namespace fw
