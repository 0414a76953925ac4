// FtpClient's transfers: STOR and RETR over an active-mode data connection
// (we listen, announce the port with PORT, the router connects).
#include <fcntl.h>

#include <algorithm>

#include "ftp/ftp_client.h"
#include "ftp/ftp_errors.h"
#include "ftp/ftp_reply.h"

namespace fw {

namespace {

std::string CannotOpen(const std::string& path) {
    return "Cannot open file \"" + path + "\"";
}

}  // namespace

void FtpClient::store(const std::string& localPath, const std::string& remoteName, FtpDone done) {
    if (busy()) {
        QTimer::singleShot(0, &posts_, [done] { done({false, kTransferBusy}); });
        return;
    }
    begin(Op::Store, std::move(done));
    FinalReply.clear();
    BytesSent = 0;
    if (!control_.connected()) {
        completeLater({false, kNotConnected});
        return;
    }
    localPath_ = localPath;
    remoteName_ = remoteName;
    if (!UniqueFd(::open(localPath.c_str(), O_RDONLY | O_CLOEXEC))) {
        completeLater({false, CannotOpen(localPath)});
        return;
    }
    openDataConnection();
}

void FtpClient::retrieve(const std::string& remoteName, FtpSink& sink, int64_t limit,
                         FtpDone done) {
    if (busy()) {
        QTimer::singleShot(0, &posts_, [done] { done({false, kTransferBusy}); });
        return;
    }
    begin(Op::Retrieve, std::move(done));
    FinalReply.clear();
    BytesRecvd = 0;
    BytesBeyond = 0;
    if (!control_.connected()) {
        completeLater({false, kNotConnected});
        return;
    }
    remoteName_ = remoteName;
    sink_ = &sink;
    limit_ = limit;
    openDataConnection();
}

void FtpClient::openDataConnection() {
    // Input left unread (the rest of a slow final reply) is not the answer
    // to what we send next.
    if (control_.inputWaiting()) control_.discardInput();
    data_ = std::make_unique<FtpDataConnection>();
    dataCanceled_ = false;
    finalOwed_ = false;
    setState(FtpState::Port);
    if (const int error = data_->listen(); error != 0) {
        socketError(error);
        return;
    }
    // The router connects back to the address it reaches us on.
    command(FtpState::Port, "PORT " + PortArgument(control_.localAddress(), data_->localPort()));
}

void FtpClient::transferCommand() {
    const std::string line = (op_ == Op::Store ? "STOR " : "RETR ") + remoteName_;
    status(line);
    command(FtpState::Command, line);
}

void FtpClient::accepted(int winsockError) {
    silence_.stop();
    if (winsockError != 0) {
        fail(kDataConnectionError);
        return;
    }
    if (op_ == Op::Store) {
        UniqueFd in(::open(localPath_.c_str(), O_RDONLY | O_CLOEXEC));
        if (!in) {
            fail(CannotOpen(localPath_));
            return;
        }
        setState(FtpState::Sending);
        silence_.start(timings.silence);
        total_.start(timings.transferTotal);
        data_->send(
            std::move(in),
            [this](int64_t n) {
                BytesSent += n;
                silence_.start(timings.silence);
                if (onPacketSent) onPacketSent();
            },
            [this](int result) { dataDone(result); });
        return;
    }
    std::string error;
    if (!sink_->open(&error)) {
        fail(error);
        return;
    }
    setState(FtpState::Receiving);
    period_.start(timings.period);
    total_.start(timings.transferTotal);
    data_->receive(
        [this](const char* data, size_t size) {
            const int64_t room = limit_ < 0 ? static_cast<int64_t>(size) : limit_ - BytesRecvd;
            const size_t take = static_cast<size_t>(std::clamp<int64_t>(room, 0, size));
            if (take > 0) {
                std::string error;
                if (!sink_->write(data, take, &error)) {
                    fail(error);
                    return false;
                }
                BytesRecvd += static_cast<int64_t>(take);
            }
            if (take < size) {
                // Past the length asked: not ours to write, and no reason
                // to read on.
                BytesBeyond += static_cast<int64_t>(size - take);
                return false;
            }
            // The period counts from the last block: a slow but steady
            // router is not cut off, a silent one is.
            period_.start(timings.period);
            if (onPacketRecvd) onPacketRecvd();
            return true;
        },
        [this](int result) { dataDone(result); });
}

void FtpClient::dataDone(int result) {
    if (state_ != FtpState::Sending && state_ != FtpState::Receiving) return;
    stopTimers();
    if (result == -1) {
        fail("Stream read error");
        return;
    }
    if (result != 0) {
        socketError(result);
        return;
    }
    // Closing the data connection marks the end of the file for the router.
    data_->closeGracefully();
    if (state_ == FtpState::Receiving) status("Received " + std::to_string(BytesRecvd) + " Bytes");
    readFinalReply();
}

void FtpClient::readFinalReply() {
    if (timedOut_) {
        // The command's reply came late: its final reply is left for the
        // discard before the next command.
        status(LastReply);
        finalOwed_ = false;
        setState(control_.connected() ? FtpState::LoggedIn : FtpState::Disconnected);
        complete({true, {}});
        return;
    }
    setState(FtpState::FinalReply);
    awaitReply(Reading::Final);
}

}  // namespace fw
