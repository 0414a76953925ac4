/*
 * Shared machinery for the FTP jobs. prepareClient points the client's callbacks at event(), and
 * each job moves forward through step(), stepLater() and then(). A job ends once, through finish()
 * or cancel(), and both set ended_, which turns every later step, event and posted call into a
 * no-op. Posted calls hold a weak_ptr to alive_, which expires when the job is destroyed, and they
 * use posts_ as their timer context, so none of them reaches a job that is gone.
 */
#include "ftp/ftp_job.h"

#include <QTimer>

#include "ftp/ftp_reply.h"
#include "ftp/upgrade_math.h"

namespace fw {

namespace {

constexpr const char* kUpgradingText = "Upgrading! Do NOT exit or power off the device.";
constexpr const char* kPasswordText = "Incorrect password. Please check and input again!";
// The same status text is not set again within this span: a send per 64 KiB
// must not mean a repaint per 64 KiB.
constexpr auto kStatusRepeat = std::chrono::seconds(1);

}  // namespace

// Strips every trailing CR and LF, so "530 Login incorrect.\r\n" becomes "530 Login incorrect."; a
// text made only of line ends becomes empty.
std::string WithoutLineEnd(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

FtpJob::FtpJob(FtpClient& client, Report report, Finished finished, std::function<void()> terminate)
    : client_(client),
      report_(std::move(report)),
      terminate_(std::move(terminate)),
      finished_(std::move(finished)) {}

// If the job has not ended, cancelling stops the client and clears its callbacks before this
// object goes, so the client cannot call back into it.
FtpJob::~FtpJob() {
    *alive_ = false;
    if (!ended_) cancel();
}

void FtpJob::prepareClient(const std::string& address, uint16_t port, const std::string& password) {
    client_.Host = address;
    // A port of 0 means the default FTP port.
    client_.Port = port == 0 ? kFtpPort : port;
    client_.UserID = "root";
    client_.Password = password;
    // Every callback goes through event(), so an exception from a seam is caught here and never
    // unwinds through the client.
    client_.onConnect = [this] { event([this] { setStatus("Connecting to device"); }); };
    client_.onPacketSent = [this] {
        event([this] {
            // Skips the repaint when the upgrading text is already shown and was set less than a
            // second ago; sends arriving every 200 ms update the status line about once a second.
            if (lastStatus_ == kUpgradingText &&
                std::chrono::steady_clock::now() - lastStatusAt_ < kStatusRepeat)
                return;
            setStatus(kUpgradingText);
        });
    };
    client_.onPacketRecvd = [this] {
        event([this] {
            advance(client_.BytesRecvd);
            report_.moved();
        });
    };
    client_.onError = [this](uint16_t number, const std::string& text) {
        // The reference capture holds because event() runs the body before it returns, while
        // number and text still exist.
        event([&] { log("Error " + std::to_string(number) + ": " + text); });
    };
}

void FtpJob::event(const std::function<void()>& body) {
    if (ended_) return;
    // A run cancelled through the report stops here too, not only after
    // the image in hand has gone out.
    if (report_.isCancelled()) {
        // The empty step sees the cancelled report and ends the run as Cancelled from the event
        // loop, not from inside the client's callback.
        stepLater([] {});
        return;
    }
    try {
        body();
    } catch (const std::exception&) {
        failAbnormally();
    }
}

void FtpJob::failAbnormally() {
    // Only the first abnormal failure acts, so a second throw shows no second box.
    if (ended_ || abnormal_) return;
    abnormal_ = true;
    // The client is cancelled first so that it does not drive the job any further while the box is
    // pending.
    client_.cancel();
    // The box is shown from the event loop, not from inside the handler
    // that found the failure.
    const std::weak_ptr<bool> alive = alive_;
    QTimer::singleShot(0, &posts_, [this, alive] {
        if (alive.expired() || ended_) return;
        try {
            abnormalEnd();
        } catch (const std::exception&) {
            // If abnormalEnd itself throws, the job still ends, with a default TransportResult.
            TransportResult r;
            finish(r);
        }
    });
}

void FtpJob::step(const std::function<void()>& body) {
    if (ended_) return;
    // The cancel check comes before each step's body, so a cancel through the report takes effect
    // at the next step boundary.
    if (report_.isCancelled()) {
        client_.cancel();
        TransportResult r;
        r.status = TransportStatus::Cancelled;
        finish(r);
        return;
    }
    try {
        body();
    } catch (const std::exception&) {
        failAbnormally();
    }
}

void FtpJob::stepLater(std::function<void()> body) {
    const std::weak_ptr<bool> alive = alive_;
    QTimer::singleShot(0, &posts_, [this, alive, body = std::move(body)] {
        if (!alive.expired()) step(body);
    });
}

std::function<void()> FtpJob::resumeLater(std::function<void()> body) {
    const std::weak_ptr<bool> alive = alive_;
    // The returned callable can be stored and called at any later time; it only posts, so its
    // caller never runs the step on its own stack.
    return [this, alive, body = std::move(body)] {
        if (!alive.expired()) stepLater(body);
    };
}

FtpDone FtpJob::then(std::function<void(const FtpOutcome&)> body) {
    return
        [this, body = std::move(body)](const FtpOutcome& outcome) { step([&] { body(outcome); }); };
}

void FtpJob::finish(const TransportResult& result) {
    // The callbacks are cleared before finished_ runs, because that handler may destroy or replace
    // this job.
    if (ended_) return;
    ended_ = true;
    client_.onConnect = nullptr;
    client_.onPacketSent = nullptr;
    client_.onPacketRecvd = nullptr;
    client_.onError = nullptr;
    client_.onStatus = nullptr;
    if (finished_) finished_(result);
}

void FtpJob::cancel() {
    if (ended_) return;
    // Like finish(), but finished_ is never called; cancelled() lets a subclass release what it
    // holds.
    ended_ = true;
    client_.cancel();
    client_.onConnect = nullptr;
    client_.onPacketSent = nullptr;
    client_.onPacketRecvd = nullptr;
    client_.onError = nullptr;
    client_.onStatus = nullptr;
    cancelled();
}

void FtpJob::log(const std::string& line) {
    report_.log.append(line);
}

void FtpJob::setStatus(const std::string& text) {
    lastStatus_ = text;
    lastStatusAt_ = std::chrono::steady_clock::now();
    report_.status.setText(text);
}

void FtpJob::advance(int64_t by) {
    // Once the bar is full further steps change nothing on screen.
    if (by <= 0 || position_ >= max_) return;
    report_.progress.advance(ProgressStep(by, max_));
    position_ += by;
}

void FtpJob::quitThen(TransportStatus status, std::function<void()> before) {
    client_.quit(then([this, status, before = std::move(before)](const FtpOutcome& o) {
        if (!o.ok) {
            outerFailure(o.message);
            return;
        }
        if (before) before();
        end(status);
    }));
}

void FtpJob::quitAfterUnknownFailure() {
    // The QUIT's outcome is ignored; the run ends Failed whether or not the QUIT was accepted.
    client_.quit(then([this](const FtpOutcome&) {
        setStatus("Unknow exception terminate.");
        log("Unknow exception in FTP mode while connected");
        lastError_ = "Unknow exception";
        end(TransportStatus::Failed);
    }));
}

bool FtpJob::endIfPasswordRefused(const std::string& reply, const char* logLine) {
    // Only the first three characters are compared, so "530 Login incorrect.\r\n" matches.
    if (ReplyCodeText(reply) != "530") return false;
    client_.quit(then([this, logLine](const FtpOutcome&) {
        log(logLine);
        lastError_ = kPasswordText;
        setStatus(kPasswordText);
        end(TransportStatus::PasswordRefused);
    }));
    return true;
}

}  // namespace fw
