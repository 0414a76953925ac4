/*
 * Runs the start of the FTP upgrade as a dry run: start() logs in with the job's credentials,
 * sends QUIT, and ends Ok no matter how the QUIT goes. A failed login goes to outerFailure, which
 * ends PasswordRefused on "530". Any other login failure ends Failed, after a QUIT if the client
 * is still connected. An abnormal end needs no cleanup, because no file has been touched.
 */
#include "ftp/ftp_login_check.h"

namespace fw {

FtpLoginCheck::FtpLoginCheck(FtpClient& client, UpgradeJob job, Report report, Finished finished,
                             std::function<void()> terminate)
    : FtpJob(client, std::move(report), std::move(finished), std::move(terminate)),
      job_(std::move(job)) {}

void FtpLoginCheck::start() {
    step([this] {
        // The client has to be prepared before login, because login uses the host, port and
        // credentials set here.
        prepareClient(job_.routerAddress, job_.port, job_.password);
        client_.login(then([this](const FtpOutcome& o) {
            if (!o.ok) {
                outerFailure(o.message);
                return;
            }
            log("FTP login taken by " + job_.routerAddress + " : QUIT before any file is sent");
            // The login is what was checked: a QUIT the router fumbles
            // changes nothing of that.
            client_.quit(then([this](const FtpOutcome& q) {
                // A failed QUIT is only logged; the status stays Ok.
                if (!q.ok) log("QUIT failed after the FTP login : " + WithoutLineEnd(q.message));
                end(TransportStatus::Ok);
            }));
        }));
    });
}

void FtpLoginCheck::outerFailure(const std::string& message) {
    if (endIfPasswordRefused(message, "Password Error")) return;
    lastError_ = "FTP login failed : " + WithoutLineEnd(message);
    log(lastError_);
    // The connection is still open, so QUIT comes before ending Failed; the QUIT's outcome is
    // ignored.
    if (client_.connected()) {
        client_.quit(then([this](const FtpOutcome&) { end(TransportStatus::Failed); }));
        return;
    }
    end(TransportStatus::Failed);
}

void FtpLoginCheck::end(TransportStatus status) {
    TransportResult r;
    r.status = status;
    r.lastError = lastError_;
    finish(r);
}

void FtpLoginCheck::abnormalEnd() {
    // Nothing was sent and nothing is left half done: the check just fails.
    lastError_ = "FTP login check ended abnormally";
    end(TransportStatus::Failed);
}

}  // namespace fw
