// The dry run (--check): the run goes as far as a real one up to the first
// image byte (search, echo, image checks, the login probe, the FTP login and
// the fallbacks they lead to) and then, where a transfer would start,
// reports what it would send, where and by which method. No image byte, no
// reboot request and no ROM request leaves the machine.
#include <QTimer>

#include "engine/outcome_details.h"
#include "engine/run_plan.h"
#include "engine/upgrade_run.h"

namespace fw {

namespace {

// TFTP cannot be tried without a write request, and a boot loader takes a
// write request as the start of a recovery: the check rests on what the
// search and the echo said.
std::string TftpNotTried(const RouterRecord& router) {
    const std::string why =
        "TFTP not tried in a dry run (a write request starts the recovery) : " + router.address;
    if (router.kind == "recovery") return why + " answers the search in recovery mode and the echo";
    return why + " answers the search as " + (router.kind.empty() ? "unknown" : router.kind) +
           ", not in recovery mode : its boot loader may not be listening";
}

}  // namespace

void UpgradeRun::dryRun(UpgradeMethod method) {
    // Nothing is sent, so nothing can stall; the FTP login has its own bounds.
    timer_->stop();
    enter(RunPhase::DryRun);
    switch (method) {
        case UpgradeMethod::Tftp:
            outcome_.methodsTried.emplace_back("TFTP");
            host_.log().append(TftpNotTried(outcome_.routerInfo));
            planReady("TFTP");
            return;
        case UpgradeMethod::Ftp: {
            outcome_.methodsTried.emplace_back("FTP");
            if (!jobs_.ftpCheck) {
                ftpChecked(TransportResult{});
                return;
            }
            UpgradeJob job = inHand_.upgradeJob;
            job.port = settings.FtpPort;
            jobs_.ftpCheck->start(job, report(), deliverTo(Transport::FtpCheck));
            return;
        }
        default:
            // The login probe, HTTP's last step before the upload, has answered.
            planReady("HTTP");
            return;
    }
}

void UpgradeRun::ftpChecked(const TransportResult& r) {
    if (cancelled_ || r.status == TransportStatus::Cancelled) return;
    if (r.ok()) {
        planReady("FTP");
        return;
    }
    if (r.status == TransportStatus::PasswordRefused) {
        outcome_.step = RunStep::Login;
        finish(OutcomeKind::PasswordRefused, r.lastError);
        dialogs_->messageBox(r.lastError, "Authentication Failed", Buttons::Ok, Icon::None);
        return;
    }
    // No FTP login: HTTP takes over from its login probe, as in a real run.
    ftpFallback(r);
}

void UpgradeRun::planReady(const std::string& method) {
    LogPane& log = host_.log();
    const ImageDigests known = inHand_.digests.valid() ? inHand_.digests.get() : ImageDigests{};
    RunPlan plan{
        method, inHand_.upgradeJob.routerAddress,
        SelectedImages(method, inHand_.upgradeJob.package, inHand_.upgradeJob.romId, &known)};
    const std::string sections = PlanSections(plan);
    if (plan.images.empty()) {
        const std::string why = "no image of the package goes to " + plan.router + " by " + method;
        log.append("Dry run : " + why);
        finish(OutcomeKind::LocalError, why);
    } else if (settings.SectionCheck && sections != settings.PackageSections) {
        log.append("Dry run : the images for " + method + " carry the sections " + sections +
                   ", the package lists " + settings.PackageSections);
        finish(OutcomeKind::TransferFailed, "a section of the package would not be sent");
    } else {
        for (const std::string& line : PlanLines(plan)) log.append(line);
        host_.status().setText("Dry run : the upgrade of " + plan.router + " would start");
        outcome_.plan = plan;
        finish(OutcomeKind::Checked, PlanSummary(plan));
    }
}

void UpgradeRun::refuseRomDryRun() {
    const std::string why =
        "--check is a dry run of an upgrade : a ROM download is not checked, the router was "
        "asked for nothing";
    host_.log().append(why);
    finish(OutcomeKind::RefusedInput, why);
}

}  // namespace fw
