// What the FTP upgrade and the FTP ROM read share: the client they drive,
// the report they speak through, and the rules of ending. A job is started
// once, runs as a chain of steps (each one a client callback or a posted
// call from the event loop) and ends exactly once: with finish(), or with
// cancel() after which it reports nothing more.
#pragma once

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "ftp/ftp_client.h"
#include "transport/transport_job.h"

namespace fw {

class FtpJob {
  public:
    using Finished = std::function<void(const TransportResult&)>;

    FtpJob(FtpClient& client, Report report, Finished finished, std::function<void()> terminate);
    virtual ~FtpJob();
    FtpJob(const FtpJob&) = delete;
    FtpJob& operator=(const FtpJob&) = delete;

    virtual void start() = 0;
    // Stops the client's operation; nothing more is reported or finished.
    void cancel();

  protected:
    // What the job lets go of at once when it is cancelled (a file it writes).
    virtual void cancelled() {}
    // Runs one step of the job unless it has ended; a run the caller has
    // cancelled through the report ends here as Cancelled. A failure that
    // is none of the client's (a seam that throws) ends the run abnormally.
    void step(const std::function<void()>& body);
    // The same, posted to the event loop: the next step starts with no
    // handler of ours on the stack.
    void stepLater(std::function<void()> body);
    // A client callback that runs `body` as a step.
    FtpDone then(std::function<void(const FtpOutcome&)> body);
    // A call for someone else to make from the event loop later (a message
    // shown): it posts `body` as a step, and does nothing once the job has
    // gone.
    std::function<void()> resumeLater(std::function<void()> body);
    void finish(const TransportResult& result);
    // The abnormal end: `box` and a request to end the program.
    virtual void abnormalEnd() = 0;
    // Finishes with `status` and the job's result so far.
    virtual void end(TransportStatus status) = 0;
    // The login or a QUIT failed outside a transfer.
    virtual void outerFailure(const std::string& message) = 0;
    // QUIT, then `before` and end with `status`; a failing QUIT goes to
    // outerFailure.
    void quitThen(TransportStatus status, std::function<void()> before = {});
    // A failure of no known kind while the router is still connected: QUIT
    // first, then end Failed.
    void quitAfterUnknownFailure();
    // A login the router refused ("530"): QUIT, log `logLine`, say so on the
    // status line and end PasswordRefused. False for any other reply.
    bool endIfPasswordRefused(const std::string& reply, const char* logLine);

    void log(const std::string& line);
    void setStatus(const std::string& text);
    void advance(int64_t by);
    void prepareClient(const std::string& address, uint16_t port, const std::string& password);
    bool ended() const { return ended_; }

    FtpClient& client_;
    Report report_;
    std::function<void()> terminate_;
    int max_ = 0;
    int64_t position_ = 0;
    std::string lastError_;

    // A client event: a throwing seam must not unwind through the client.
    void event(const std::function<void()>& body);

  private:
    void failAbnormally();

    Finished finished_;
    bool ended_ = false;
    bool abnormal_ = false;
    std::string lastStatus_;
    std::chrono::steady_clock::time_point lastStatusAt_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // The context of what this posts to the event loop: gone first, so
    // nothing posted runs after this object.
    QObject posts_;
};

// The whole message of a failure for a log line: without its line end.
std::string WithoutLineEnd(std::string text);

}  // namespace fw
