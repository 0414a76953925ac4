/*
 * Runs one FTP job at a time over a single client. Each start call refuses if a job is running: it
 * posts a Failed "busy" result and starts nothing. Otherwise it builds the job with a finished
 * callback and a terminate callback and starts it. When the job finishes, retire() releases it
 * through a posted call, so the job is not destroyed inside its own finish(), and the caller's
 * done runs later from the event loop.
 */
#include "ftp/ftp_transport.h"

#include <QCoreApplication>
#include <QTimer>

#include "ftp/ftp_errors.h"
#include "ftp/ftp_login_check.h"
#include "ftp/ftp_rom_read.h"
#include "ftp/ftp_upgrade.h"

namespace fw {

FtpTransport::FtpTransport() {
    // By default, terminating quits the application, but only if one exists.
    terminate = [] {
        if (QCoreApplication::instance() != nullptr) QCoreApplication::quit();
    };
}

FtpTransport::~FtpTransport() {
    // A running job is cancelled, so it reports nothing after the transport is gone.
    if (job_) job_->cancel();
}

bool FtpTransport::refuseWhileRunning(const JobDone& done) {
    if (!job_) return false;
    // The busy result is posted, so done never runs inside the start call that was refused.
    QTimer::singleShot(0, &posts_, [done] {
        TransportResult r;
        r.status = TransportStatus::Failed;
        r.lastError = kTransferBusy;
        if (done) done(r);
    });
    return true;
}

void FtpTransport::startUpgrade(UpgradeJob job, Report report, JobDone done) {
    if (refuseWhileRunning(done)) return;
    job_ = std::make_unique<FtpUpgrade>(
        client_, std::move(job), std::move(report),
        [this, done = std::move(done)](const TransportResult& r) { finished(r, done); },
        [this] {
            if (terminate) terminate();
        });
    job_->start();
}

void FtpTransport::startRomRead(RomJob job, Report report, JobDone done) {
    if (refuseWhileRunning(done)) return;
    job_ = std::make_unique<FtpRomRead>(
        client_, std::move(job), std::move(report),
        [this, done = std::move(done)](const TransportResult& r) { finished(r, done); },
        [this] {
            if (terminate) terminate();
        });
    job_->start();
}

void FtpTransport::startLoginCheck(UpgradeJob job, Report report, JobDone done) {
    if (refuseWhileRunning(done)) return;
    job_ = std::make_unique<FtpLoginCheck>(
        client_, std::move(job), std::move(report),
        [this, done = std::move(done)](const TransportResult& r) { finished(r, done); },
        [this] {
            if (terminate) terminate();
        });
    job_->start();
}

void FtpTransport::finished(const TransportResult& result, JobDone done) {
    // job_ is cleared here, so a new job can be started from within done.
    retire();
    QTimer::singleShot(0, &posts_, [result, done = std::move(done)] {
        if (done) done(result);
    });
}

void FtpTransport::cancel() {
    if (!job_) return;
    // A cancelled job never reports, so no done is called for it.
    job_->cancel();
    retire();
}

void FtpTransport::retire() {
    if (!job_) return;
    // Held by the posted call alone: it goes when that call has run, or
    // with posts_ when this transport goes first.
    std::shared_ptr<FtpJob> job(std::move(job_));
    QTimer::singleShot(0, &posts_, [job] {});
}

}  // namespace fw
