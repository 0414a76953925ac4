#include "ftp/ftp_transport.h"

#include <QCoreApplication>
#include <QTimer>

#include "ftp/ftp_errors.h"
#include "ftp/ftp_login_check.h"
#include "ftp/ftp_rom_read.h"
#include "ftp/ftp_upgrade.h"

namespace fw {

FtpTransport::FtpTransport() {
    terminate = [] {
        if (QCoreApplication::instance() != nullptr) QCoreApplication::quit();
    };
}

FtpTransport::~FtpTransport() {
    *alive_ = false;
    if (job_) job_->cancel();
}

bool FtpTransport::refuseWhileRunning(const JobDone& done) {
    if (!job_) return false;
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
    retire();
    const std::weak_ptr<bool> alive = alive_;
    QTimer::singleShot(0, &posts_, [alive, result, done = std::move(done)] {
        if (!alive.expired() && done) done(result);
    });
}

void FtpTransport::cancel() {
    if (!job_) return;
    job_->cancel();
    retire();
}

void FtpTransport::retire() {
    if (job_) retired_.push_back(std::move(job_));
    dropRetired(0);
}

void FtpTransport::dropRetired(int delayMs) {
    const std::weak_ptr<bool> alive = alive_;
    QTimer::singleShot(delayMs, &posts_, [this, alive] {
        if (alive.expired()) return;
        // One whose selection still has a message window open waits.
        std::erase_if(retired_, [](const std::unique_ptr<FtpJob>& j) { return !j->inStep(); });
        if (!retired_.empty()) dropRetired(10);
    });
}

}  // namespace fw
