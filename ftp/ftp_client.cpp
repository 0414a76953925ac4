/*
 * Drives an FTP control connection as a state machine on Qt timers: login() and quit() start an
 * operation, and reply lines, timer expiries and socket errors move state_ on until complete()
 * hands one FtpOutcome to that operation's done callback. lineArrived() joins a reply's lines and
 * passes the whole reply to replyComplete(), which acts by state_. Three single-shot timers bound
 * each wait: period_ a connect or one line, silence_ a quiet line or the data connection, total_ a
 * whole reply. fail() picks the way out by state, and completions posted by completeLater() are
 * dropped after cancel() or destruction.
 */
#include "ftp/ftp_client.h"

#include <arpa/inet.h>
#include <fcntl.h>

#include <algorithm>

#include "ftp/ftp_errors.h"
#include "ftp/ftp_reply.h"
#include "ftp/winsock_message.h"

namespace fw {

namespace {

// The states in which a line on the control connection is the expected answer; setState() passes
// this to control_.wantLines, and lineArrived() ignores lines in any other state.
bool ReadsReplies(FtpState s) {
    switch (s) {
        case FtpState::Greeting:
        case FtpState::User:
        case FtpState::Pass:
        case FtpState::Port:
        case FtpState::Command:
        case FtpState::FinalReply:
        case FtpState::Draining:
        case FtpState::Quitting:
            return true;
        default:
            return false;
    }
}

}  // namespace

// Every timer is single-shot, so each wait is started afresh by awaitReply(), startLineTimers() or
// a transfer step and fires at most once.
FtpClient::FtpClient() {
    for (QTimer* t : {&period_, &silence_, &total_}) t->setSingleShot(true);
    QObject::connect(&period_, &QTimer::timeout, [this] { periodExpired(); });
    QObject::connect(&silence_, &QTimer::timeout, [this] { silenceExpired(); });
    QObject::connect(&total_, &QTimer::timeout, [this] { totalExpired(); });
    control_.onConnected = [this](int error) { connectFinished(error); };
    control_.onLine = [this](const std::string& line) { lineArrived(line); };
    control_.onError = [this](int error) { socketError(error); };
    // Acts only on an idle, logged-in connection; a close during an operation reaches the client
    // as an empty line or a socket error instead.
    control_.onClosedIdle = [this] {
        // Noticed now, so the next login does not reuse a dead connection.
        if (state_ != FtpState::LoggedIn || op_ != Op::None) return;
        closedByRouter_ = true;
        control_.close();
        setState(FtpState::Disconnected);
    };
}

// cancel() clears done_ and bumps generation_, so no callback runs for an operation after the
// client is gone.
FtpClient::~FtpClient() {
    *alive_ = false;
    cancel();
}

// Switching state and line delivery together keeps lines from reaching the client while it is
// connecting, accepting or moving data.
void FtpClient::setState(FtpState state) {
    state_ = state;
    control_.wantLines(ReadsReplies(state));
}

void FtpClient::status(const std::string& text) {
    if (onStatus) onStatus(text);
}

bool FtpClient::busy() const {
    return op_ != Op::None;
}

// Reports the router's close once: the flag is cleared as it is read.
bool FtpClient::closedByRouter() {
    return std::exchange(closedByRouter_, false);
}

// Clears the failure left by the previous operation, so endQuit() and endDrain() report only this
// one's.
void FtpClient::begin(Op op, FtpDone done) {
    op_ = op;
    done_ = std::move(done);
    failure_.clear();
}

// done_ is moved out before it is called, so a callback that starts a new operation through
// begin() does not have its own callback wiped.
void FtpClient::complete(const FtpOutcome& outcome) {
    stopTimers();
    data_.reset();
    op_ = Op::None;
    auto done = std::move(done_);
    done_ = nullptr;
    if (done) done(outcome);
}

// The generation check drops this completion if cancel() ran in between; e.g. posted at generation
// 4, a cancel makes it 5 and the lambda returns without calling done.
void FtpClient::completeLater(FtpOutcome outcome) {
    const std::weak_ptr<bool> alive = alive_;
    const uint64_t generation = generation_;
    QTimer::singleShot(0, &posts_, [this, alive, generation, outcome = std::move(outcome)] {
        if (alive.expired() || generation != generation_) return;
        complete(outcome);
    });
}

void FtpClient::stopTimers() {
    period_.stop();
    silence_.stop();
    total_.stop();
}

// Only error numbers above 10000 reach onError; an error with no text falls back to the generic
// connection failure.
void FtpClient::socketError(int winsockError) {
    const std::string text = SocketErrorStr(winsockError);
    if (onError && winsockError > 10000) onError(static_cast<uint16_t>(winsockError), text);
    fail(text.empty() ? std::string(kConnectionFailed) : text);
}

// Timers stop first so a late expiry cannot call fail() a second time on the way out.
void FtpClient::fail(const std::string& message) {
    stopTimers();
    switch (state_) {
        case FtpState::Disconnected:
        case FtpState::LoggedIn:
            complete({false, message});
            return;
        case FtpState::Connecting:
            control_.close();
            setState(FtpState::Disconnected);
            complete({false, message});
            return;
        case FtpState::Greeting:
        case FtpState::User:
        case FtpState::Pass:
            // A refused login still says goodbye; the caller sees the
            // login's own failure whatever the QUIT gets.
            failure_ = message;
            // A reply that began and never ended (endless "220-" lines): the
            // router would bury the QUIT's answer the same way, so the
            // connection just closes, within the bound of that one reply.
            if (!control_.connected() || (message == kReplyTimedOut && !awaitingFirst_)) {
                // Also taken when the connection is already gone, since a QUIT could not be sent.
                endQuit();
                return;
            }
            status("QUIT");
            if (control_.inputWaiting()) control_.discardInput();
            command(FtpState::Quitting, "QUIT");
            return;
        // A failure during QUIT keeps the earlier login failure if there was one.
        case FtpState::Quitting:
            if (failure_.empty()) failure_ = message;
            endQuit();
            return;
        case FtpState::Draining:
            endDrain();
            return;
        case FtpState::Port:
        case FtpState::Command:
        case FtpState::Accepting:
        case FtpState::Sending:
        case FtpState::Receiving:
        case FtpState::FinalReply:
            data_.reset();
            failure_ = message;
            // Already in FinalReply the failing reply was the final one itself, so there is
            // nothing left to drain.
            if (finalOwed_ && control_.connected() && state_ != FtpState::FinalReply) {
                // The router answers a transfer we broke off with a final
                // reply of its own (426, say): read it now, briefly, so it is
                // not taken for the answer to our next command.
                setState(FtpState::Draining);
                awaitReply(Reading::Final);
                return;
            }
            endDrain();
            return;
    }
}

// A drained or abandoned transfer still fails with failure_, but a connection that survived stays
// LoggedIn for the next command.
void FtpClient::endDrain() {
    stopTimers();
    finalOwed_ = false;
    setState(control_.connected() ? FtpState::LoggedIn : FtpState::Disconnected);
    complete({false, failure_});
}

// After a failed login the operation fails even if the QUIT went well; otherwise the QUIT's own
// reply code decides.
void FtpClient::endQuit() {
    stopTimers();
    control_.close();
    setState(FtpState::Disconnected);
    if (op_ == Op::Login) {
        status("Disconnected");
        complete({false, failure_});
        return;
    }
    if (!failure_.empty()) {
        complete({false, failure_});
        return;
    }
    if (ReplyFails(ReplyNumber, 300)) {
        complete({false, LastReply});
        return;
    }
    complete({true, {}});
}

// ---- commands and replies ----

void FtpClient::command(FtpState state, const std::string& line, Reading reading) {
    // The state is set before sending so a send error reaches fail() in the new state, and
    // ReplyNumber is zeroed so an old code is not read as this reply's.
    setState(state);
    ReplyNumber = 0;
    const int error = control_.send(line + "\r\n");
    if (error != 0) {
        socketError(error);
        return;
    }
    awaitReply(reading);
}

// total_ bounds the whole reply while period_ and silence_ are restarted for each line.
void FtpClient::awaitReply(Reading reading) {
    reading_ = reading;
    awaitingFirst_ = true;
    total_.start(timings.replyTotal);
    startLineTimers();
}

void FtpClient::startLineTimers() {
    timedOut_ = false;
    period_.start(timings.period);
    // While draining, the silence bound shrinks to the period, so a router that never sends its
    // final reply holds the client only briefly.
    silence_.start(state_ == FtpState::Draining ? timings.period : timings.silence);
}

// Only the first line sets FinalReply, LastReply and ReplyNumber; later lines are just shown. In
// reading modes other than Whole and Final the first line ends the reply.
void FtpClient::lineArrived(const std::string& line) {
    if (!ReadsReplies(state_)) return;
    period_.stop();
    silence_.stop();
    // The empty line still runs through below, so the reply ends and replyComplete() sees the
    // closed connection.
    if (line.empty()) control_.close();  // the router closed the connection
    bool more;
    if (awaitingFirst_) {
        awaitingFirst_ = false;
        first_ = line;
        if (reading_ == Reading::Final) {
            FinalReply = line;
            status(line);
            // After a slow final reply its other lines are left for the
            // discard before the next command.
            more = !timedOut_ && ReplyContinues(first_, line);
        } else {
            LastReply = line;
            if (!line.empty()) {
                status(line);
                if (auto code = ReplyCodeOf(line)) ReplyNumber = *code;
            }
            more = reading_ == Reading::Whole && ReplyContinues(first_, line);
        }
    } else {
        if (!line.empty()) status(line);
        // An empty line ends a multi-line reply early, since nothing more can come.
        more = !line.empty() && ReplyContinues(first_, line);
    }
    if (more) {
        startLineTimers();
        return;
    }
    total_.stop();
    replyComplete();
}

// Runs once per finished reply; each case either sends the next command, fails, or completes the
// operation.
void FtpClient::replyComplete() {
    switch (state_) {
        case FtpState::Greeting:
            // A server that greets with a refusal (421 too many users, say)
            // will not take a login either: say so with its own words.
            if (auto code = ReplyCodeOf(first_); code && ReplyFails(*code, 400)) {
                fail(first_);
                return;
            }
            status("USER " + UserID);
            command(FtpState::User, "USER " + UserID);
            return;
        case FtpState::User:
            if (ReplyFails(ReplyNumber, 400)) {
                fail(LastReply);
            } else if (ReplyNumber == 331) {
                status("PASS ");
                command(FtpState::Pass, "PASS " + Password);
            } else {
                loginDone();
            }
            return;
        case FtpState::Pass:
            if (ReplyFails(ReplyNumber, 400))
                fail(LastReply);
            else
                loginDone();
            return;
        case FtpState::Port:
            if (ReplyFails(ReplyNumber, 300))
                fail(LastReply);
            else
                transferCommand();
            return;
        case FtpState::Command:
            if (ReplyFails(ReplyNumber, 300)) {
                fail(LastReply);
                return;
            }
            // From here the router owes a final reply after the data transfer, which fail() drains
            // if the transfer breaks.
            finalOwed_ = true;
            // Set by periodExpired() when this reply came slower than the period while a data
            // connection waited.
            if (dataCanceled_) {
                fail(kAcceptingCanceled);
                return;
            }
            setState(FtpState::Accepting);
            // silence_ now bounds the wait for the router to open the data connection.
            silence_.start(timings.silence);
            data_->accept(control_.peerAddress(), [this](int error) { accepted(error); });
            return;
        case FtpState::FinalReply:
            finalOwed_ = false;
            setState(control_.connected() ? FtpState::LoggedIn : FtpState::Disconnected);
            complete({true, {}});
            return;
        case FtpState::Draining:
            endDrain();
            return;
        case FtpState::Quitting:
            endQuit();
            return;
        default:
            return;
    }
}

// ---- login and QUIT ----

void FtpClient::login(FtpDone done) {
    // A busy client refuses through a posted callback and leaves the running operation and its
    // done_ untouched.
    if (busy()) {
        QTimer::singleShot(0, &posts_, [done] { done({false, kTransferBusy}); });
        return;
    }
    begin(Op::Login, std::move(done));
    // A logged-in connection is reused unless the router has closed it; then the flag is set and a
    // fresh connection is made.
    if (state_ == FtpState::LoggedIn) {
        if (!control_.peerClosed()) {
            completeLater({true, {}});
            return;
        }
        closedByRouter_ = true;
        control_.close();
        setState(FtpState::Disconnected);
    }
    setState(FtpState::Connecting);
    in_addr a{};
    if (::inet_pton(AF_INET, Host.c_str(), &a) != 1) {
        fail(kHostLookupFailed);
        return;
    }
    if (a.s_addr == 0) {
        fail(kNullRemoteAddress);
        return;
    }
    if (control_.connectTo(ntohl(a.s_addr), Port) != 0) {
        fail(kConnectionFailed);
        return;
    }
    // period_ bounds the connect: periodExpired() in Connecting fails with a timeout.
    period_.start(timings.period);
}

void FtpClient::connectFinished(int winsockError) {
    period_.stop();
    if (winsockError != 0) {
        fail(kConnectionFailed);
        return;
    }
    setState(FtpState::Greeting);
    // The greeting is read whole, so a multi-line banner finishes before USER is sent.
    awaitReply(Reading::Whole);
}

void FtpClient::loginDone() {
    setState(control_.connected() ? FtpState::LoggedIn : FtpState::Disconnected);
    // onConnect runs before done, so it sees the client logged in but still busy.
    if (onConnect) onConnect();
    complete({true, {}});
}

void FtpClient::quit(FtpDone done) {
    if (busy()) {
        QTimer::singleShot(0, &posts_, [done] { done({false, kTransferBusy}); });
        return;
    }
    begin(Op::Quit, std::move(done));
    // With no connection there is nothing to say goodbye to: the quit succeeds, posted rather than
    // called at once.
    if (!control_.connected()) {
        if (state_ != FtpState::Disconnected) setState(FtpState::Disconnected);
        completeLater({true, {}});
        return;
    }
    status("QUIT");
    if (control_.inputWaiting()) control_.discardInput();
    command(FtpState::Quitting, "QUIT");
}

// ---- timers ----

void FtpClient::periodExpired() {
    // In reply-reading states the period only marks the reply as slow; silence_ and total_ still
    // decide when it fails.
    switch (state_) {
        case FtpState::Connecting:
            fail(kConnectionTimedOut);
            return;
        case FtpState::Receiving:
            fail(kSendAborted);
            return;
        case FtpState::Draining:
            endDrain();
            return;
        default:
            if (!ReadsReplies(state_)) return;
            // A reply slower than the period cuts off a data connection
            // that is waiting for it.
            timedOut_ = true;
            if (data_) dataCanceled_ = true;
            return;
    }
}

// silence_ ends waits in which nothing arrived: the data connection, the data sending, a drain, or
// a reply line.
void FtpClient::silenceExpired() {
    switch (state_) {
        case FtpState::Accepting:
            fail(kDataConnectionTimedOut);
            return;
        case FtpState::Sending:
            fail(kSendTimedOut);
            return;
        case FtpState::Draining:
            endDrain();
            return;
        default:
            if (ReadsReplies(state_)) fail(kReplyTimedOut);
            return;
    }
}

// total_ caps a whole transfer or reply however steadily its lines keep arriving.
void FtpClient::totalExpired() {
    if (state_ == FtpState::Sending || state_ == FtpState::Receiving)
        fail(kTransferTimedOut);
    else if (ReadsReplies(state_))
        fail(kReplyTimedOut);
}

// Nothing is called back for the cancelled operation; a logged-in connection is kept for the next
// login, any other is closed.
void FtpClient::cancel() {
    ++generation_;
    stopTimers();
    data_.reset();
    if (op_ == Op::None) return;
    op_ = Op::None;
    done_ = nullptr;
    finalOwed_ = false;
    if (state_ != FtpState::LoggedIn) {
        control_.close();
        setState(FtpState::Disconnected);
    }
}

}  // namespace fw
