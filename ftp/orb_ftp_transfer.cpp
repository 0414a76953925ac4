// The FTP client's transfers: STOR and RETR over an active-mode data
// connection (we listen, announce the port with PORT, the router connects).
#include <fcntl.h>
#include <unistd.h>

#include "ftp/ftp_errors.h"
#include "ftp/ftp_reply.h"
#include "ftp/orb_ftp.h"

namespace fw {

void TOrbFTP::CheckTransferAllowed() {
    Canceled = false;
    if (!Connected()) throw FrameworkException(kNotConnected);
    // A handler run from inside a transfer's wait may not start another.
    if (state_ == FtpState::Transferring) throw FrameworkException(kTransferBusy);
}

template <typename Body>
void TOrbFTP::Transfer(FtpCommand command, Body body) {
    CheckTransferAllowed();
    SetState(FtpState::Transferring);
    FinalReply.clear();
    try {
        if (DataAvailable()) DiscardInput();
        data_ = std::make_unique<TPowersock>();
        data_->TimeOut = TimeOut;
        data_->WaitLimit = WaitLimit;
        data_->Halt = &stopped_;
        body();
    } catch (const FrameworkException&) {
        if (data_) lastBytesRecvd_ = data_->BytesRecvd;
        data_.reset();
        if (finalOwed_) DrainFinalReply();
        SetState(Connected() ? FtpState::LoggedIn : FtpState::Disconnected);
        bool handled = false;
        if (OnFailure) OnFailure(handled, command);
        if (!handled) throw;
        return;
    } catch (...) {
        data_.reset();
        finalOwed_ = false;
        SetState(Connected() ? FtpState::LoggedIn : FtpState::Disconnected);
        throw;
    }
    lastBytesRecvd_ = data_->BytesRecvd;
    data_.reset();
    SetState(Connected() ? FtpState::LoggedIn : FtpState::Disconnected);
}

void TOrbFTP::OpenDataConnection() {
    data_->Listen();
    // The router connects back to the address it reaches us on.
    const std::string command = "PORT " + PortArgument(GetLocalAddress(), data_->GetLocalPort());
    Transaction(command);
    if (ReplyFails(ReplyNumber, 300)) throw FTPException(LastReply);
}

void TOrbFTP::DrainFinalReply() {
    // The router answers a transfer we broke off with a final reply of its
    // own (426, say). Read it now, briefly, so that it is not taken for the
    // answer to our next command (a QUIT "failing" with 426).
    finalOwed_ = false;
    if (!Connected()) return;
    const auto saved = WaitLimit;
    WaitLimit = std::chrono::milliseconds(TimeOut > 0 ? TimeOut : 1000);
    try {
        const std::string line = ReadLn();
        if (!line.empty()) {
            FinalReply = line;
            StatusMessage(kLevelProtocol, line);
            ReadExtraLines(line);
        }
    } catch (const FrameworkException&) {
        // Nothing came in time: the next command's discard takes what is late.
    }
    WaitLimit = saved;
}

void TOrbFTP::ReadFinalReply() {
    finalOwed_ = false;
    if (Canceled || TimedOut) {
        StatusMessage(kLevelProtocol, LastReply);
        return;
    }
    // ReplyNumber and LastReply keep describing the command's first reply.
    FinalReply = ReadLn();
    StatusMessage(kLevelProtocol, FinalReply);
    if (!Canceled && !TimedOut) ReadExtraLines(FinalReply);
}

void TOrbFTP::Upload(const std::string& localPath, const std::string& remoteName) {
    Transfer(FtpCommand::Store, [&] {
        data_->OnPacketSent = OnPacketSent;
        const int in = ::open(localPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0) throw FrameworkException("Cannot open file \"" + localPath + "\"");
        ::close(in);

        OpenDataConnection();
        StatusMessage(kLevelProtocol, "STOR " + remoteName);
        Transaction("STOR " + remoteName);
        if (ReplyFails(ReplyNumber, 300)) throw FTPException(LastReply);
        finalOwed_ = true;

        data_->Accept(GetPeerAddress());
        if (!Canceled && !TimedOut) data_->SendFile(localPath);
        BytesSent = data_->BytesSent;
        // Closing the data connection marks the end of the file.
        data_->CloseGracefully();
        ReadFinalReply();
    });
}

void TOrbFTP::Download(const std::string& remoteName, const std::string& localPath) {
    Transfer(FtpCommand::Retrieve, [&] {
        data_->OnPacketRecvd = OnPacketRecvd;
        OpenDataConnection();
        StatusMessage(kLevelProtocol, "RETR " + remoteName);
        FirstLine("RETR " + remoteName);
        if (ReplyFails(ReplyNumber, 300)) throw FTPException(LastReply);
        ReadExtraLines(LastReply);
        finalOwed_ = true;

        data_->Accept(GetPeerAddress());
        if (!Canceled && !TimedOut) data_->CaptureFile(localPath);
        lastBytesRecvd_ = data_->BytesRecvd;
        data_->CloseGracefully();
        StatusMessage(kLevelProtocol, "Received " + std::to_string(lastBytesRecvd_) + " Bytes");
        ReadFinalReply();
    });
}

int64_t TOrbFTP::GetBytesRcvd() const {
    return data_ ? data_->BytesRecvd : lastBytesRecvd_;
}

}  // namespace fw
