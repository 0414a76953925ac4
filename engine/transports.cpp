/*
 * Adapts the program's TFTP, FTP, HTTP and login-probe clients to the job contract. The TFTP and
 * FTP adapters forward to a client held by reference, and the three FTP adapters share one client,
 * so FtpRomJobs tracks whether that client's current job is its own. The HTTP upload, the ROM read
 * over HTTP and the login probe go through WorkerSlot. Its start runs a body on an HttpWorker
 * thread, and its cancel writes to an eventfd that the body's socket waits watch. The worker's end
 * is posted back as workerEnded, which calls done only if no later start or cancel came since.
 */
#include "engine/transports.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include "engine/login_probe.h"
#include "ftp/ftp_transport.h"
#include "http/get_rom.h"
#include "http/http_upgrade.h"
#include "tftp/tftp_upgrade.h"

namespace fw {

namespace {

// The login probe's answer in the contract's words: a web port is Ok, -10
// the password refused; any other failure is Failed, with the text of the
// box the run shows for it (none for a failure of no known kind).
TransportResult ProbeResult(int32_t answer) {
    // The known failure codes set only the text and leave the status at TransportResult's default.
    TransportResult r;
    switch (answer) {
        case -10:
            r.status = TransportStatus::PasswordRefused;
            break;
        case -11:
            r.lastError = "Receive response error";
            break;
        case -12:
            r.lastError = "Send request error";
            break;
        case -20:
            r.lastError = "Port command error";
            break;
        case -21:
            r.lastError = "Bad request";
            break;
        case -22:
            r.lastError = "No CGI found";
            break;
        default:
            // A non-negative answer is the web port, for example 80, which gives Ok; ProbeJobs
            // copies it into webPort.
            if (answer >= 0) r.status = TransportStatus::Ok;
    }
    return r;
}

}  // namespace

void TftpJobs::start(const UpgradeJob& job, const Report& report, JobDone done) {
    tftp_.StartTftpUpgrade(job, report, std::move(done));
}
void TftpJobs::cancel() {
    tftp_.Cancel();
}
bool TftpJobs::running() const {
    return tftp_.running();
}

void FtpJobs::start(const UpgradeJob& job, const Report& report, JobDone done) {
    ftp_.startUpgrade(job, report, std::move(done));
}
void FtpJobs::cancel() {
    if (ftp_.running()) ftp_.cancel();
}
bool FtpJobs::running() const {
    return ftp_.running();
}

void FtpCheckJobs::start(const UpgradeJob& job, const Report& report, JobDone done) {
    ftp_.startLoginCheck(job, report, std::move(done));
}
void FtpCheckJobs::cancel() {
    if (ftp_.running()) ftp_.cancel();
}
bool FtpCheckJobs::running() const {
    return ftp_.running();
}

void FtpRomJobs::start(const RomJob& job, const Report& report, JobDone done) {
    // This is set before the read starts, so a cancel that comes during the read is recognised as
    // this job's.
    mine_ = true;
    ftp_.startRomRead(job, report, [this, done = std::move(done)](const TransportResult& r) {
        // This is cleared before done runs, so a new ROM read started from inside done keeps its
        // own flag.
        mine_ = false;
        done(r);
    });
}
void FtpRomJobs::cancel() {
    // An FTP upgrade or login check on the shared client is not ours, so it is left running.
    if (mine_ && ftp_.running()) ftp_.cancel();
    mine_ = false;
}
bool FtpRomJobs::running() const {
    return mine_ && ftp_.running();
}

WorkerSlot::WorkerSlot() : cancel_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WorkerSlot::~WorkerSlot() {
    cancel();
    join();
}

void WorkerSlot::start(std::function<HttpWorker::Outcome()> body, Done done) {
    join();                // an earlier worker has finished by now
    uint64_t drained = 0;  // a cancel of the last job is not this one's
    // The eventfd is non-blocking, so the loop reads until the counter is empty and read fails,
    // which ends the loop.
    while (::read(cancel_.get(), &drained, sizeof drained) > 0) {
    }
    done_ = std::move(done);
    // Each start raises the generation; workerEnded drops any post whose ended_ no longer matches
    // it.
    const quint64 generation = ++generation_;
    worker_ = std::make_unique<HttpWorker>([this, body = std::move(body), generation] {
        HttpWorker::Outcome o = body();
        std::lock_guard lock(handBack_);
        ended_ = generation;
        QMetaObject::invokeMethod(this, "workerEnded", Qt::QueuedConnection);
        return o;
    });
    worker_->start();
}

void WorkerSlot::cancel() {
    // Clearing done_ first means a worker that ends after this call delivers nothing, even when
    // its generation still matches.
    done_ = nullptr;
    if (!worker_) return;
    worker_->requestInterruption();
    const uint64_t one = 1;
    // This adds one to the eventfd counter, which keeps it readable for the body's waits until the
    // next start drains it.
    [[maybe_unused]] const ssize_t n = ::write(cancel_.get(), &one, sizeof one);
}

void WorkerSlot::stop() {
    cancel();
    join();
}

bool WorkerSlot::running() const {
    return worker_ && worker_->isRunning();
}

std::optional<HttpWorker::Outcome> WorkerSlot::join() {
    if (!worker_) return std::nullopt;
    worker_->requestInterruption();
    std::optional<HttpWorker::Outcome> outcome = worker_->join();
    worker_.reset();
    return outcome;
}

void WorkerSlot::workerEnded() {
    quint64 ended;
    {
        std::lock_guard lock(handBack_);
        ended = ended_;
    }
    // For example, worker 1 ends and posts, then start moves the generation to 2 before the post
    // is handled: ended_ reads 1 and the post is dropped.
    if (ended != generation_) return;  // a worker replaced since
    const std::optional<HttpWorker::Outcome> o = join();
    Done done = std::exchange(done_, nullptr);
    // join yields nothing once an earlier post has taken the worker, and done_ is exchanged away,
    // so each outcome reaches done at most once.
    if (o && done) done(*o);
}

void HttpJobs::start(const UpgradeJob& job, const Report& report, JobDone done) {
    HttpUpgradeOptions options;
    // The upload's socket waits watch the slot's eventfd, so cancel ends them at once.
    options.limits.cancelFd = slot_.cancelSource();
    slot_.start(
        [job, report, options] { return HttpWorker::Outcome{HttpUpgrade(job, report, options)}; },
        [done = std::move(done)](const HttpWorker::Outcome& o) { done(o.result); });
}

void HttpRomJobs::start(const RomJob& job, const Report& report, JobDone done) {
    // The limits are sized from the expected ROM length, and the cancel fd is added to them
    // afterwards.
    NetLimits limits = RomReadLimits(job.length);
    limits.cancelFd = slot_.cancelSource();
    slot_.start(
        [job, report, limits] {
            HttpWorker::Outcome o;
            try {
                o.result = GetRom(job, report, limits);
            } catch (const std::exception& e) {
                o.result.status = TransportStatus::Aborted;
                o.result.lastError = e.what();
            }
            return o;
        },
        [done = std::move(done)](const HttpWorker::Outcome& o) { done(o.result); });
}

void ProbeJobs::start(const UpgradeJob& job, uint16_t method, uint16_t webPort, LogPane& log,
                      Done done) {
    NetLimits limits = LoginLimits();
    limits.cancelFd = slot_.cancelSource();
    slot_.start(
        [job, method, webPort, &log, limits] {
            HttpWorker::Outcome o;
            // The method is reported on every path, including after a throw.
            uint16_t found = method;
            try {
                const int32_t answer =
                    ProbeLogin(job.password, job.routerAddress, found, log, webPort, limits);
                o.result = ProbeResult(answer);
                // Only an Ok answer is a port, for example 8080; a failure leaves webPort at its
                // default.
                if (o.result.ok()) o.webPort = static_cast<uint16_t>(answer);
            } catch (const std::exception& e) {
                o.result.status = TransportStatus::Aborted;
                o.result.lastError = e.what();
            }
            o.method = found;
            return o;
        },
        [done = std::move(done)](const HttpWorker::Outcome& o) {
            done(LoginVerdict{o.result.status, o.webPort, o.method, o.result.lastError});
        });
}

}  // namespace fw
