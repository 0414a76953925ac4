// The FTP client's session: login, QUIT, replies.
#include "ftp/orb_ftp.h"

#include "ftp/ftp_errors.h"
#include "ftp/ftp_reply.h"

namespace fw {

TOrbFTP::TOrbFTP() {
    Port = kFtpPort;
    Halt = &stopped_;
}

TOrbFTP::~TOrbFTP() = default;

void TOrbFTP::SetState(FtpState state) {
    static const char* const kNames[] = {"Disconnected", "Connecting", "Logged in", "Transferring"};
    state_ = state;
    StatusMessage(kLevelTrace, std::string("State ") + kNames[static_cast<int>(state)]);
}

void TOrbFTP::Abort() {
    // The control connection's own waits run on; only a data connection
    // that is waiting is cut off.
    if (data_) data_->Cancel();
}

void TOrbFTP::Stop() {
    stopped_ = true;
    Canceled = true;
    if (data_) data_->Cancel();
}

void TOrbFTP::FirstLine(const std::string& command) {
    ReplyNumber = 0;
    LastReply = TPowersock::Transaction(command);
    if (LastReply.empty()) return;
    StatusMessage(kLevelProtocol, LastReply);
    if (auto code = ReplyCodeOf(LastReply)) ReplyNumber = *code;
}

std::string TOrbFTP::Transaction(const std::string& command) {
    FirstLine(command);
    ReadExtraLines(LastReply);
    return LastReply;
}

void TOrbFTP::ReadExtraLines(const std::string& first) {
    std::string line = first;
    while (ReplyContinues(first, line)) {
        line = ReadLn();
        if (line.empty()) break;
        StatusMessage(kLevelProtocol, line);
    }
}

void TOrbFTP::Connect() {
    Canceled = false;
    if (Connected()) return;
    DiscardInput();
    SetState(FtpState::Connecting);
    try {
        TPowersock::Connect();
    } catch (...) {
        SetState(FtpState::Disconnected);
        throw;
    }
    try {
        const std::string greeting = ReadLn();
        if (!greeting.empty()) StatusMessage(kLevelProtocol, greeting);
        ReadExtraLines(greeting);
        // A server that greets with a refusal (421 too many users, say) will
        // not take a login either: say so with its own words.
        if (auto code = ReplyCodeOf(greeting); code && ReplyFails(*code, 400))
            throw FTPException(greeting);

        StatusMessage(kLevelProtocol, "USER " + UserID);
        Transaction("USER " + UserID);
        if (ReplyFails(ReplyNumber, 400)) throw FTPException(LastReply);
        if (ReplyNumber == 331) {
            StatusMessage(kLevelProtocol, "PASS ");
            Transaction("PASS " + Password);
            if (ReplyFails(ReplyNumber, 400)) throw FTPException(LastReply);
        }
    } catch (const FrameworkException&) {
        // The login's own failure is what the caller must see: a QUIT that
        // fails on a connection the server is dropping must not replace it.
        try {
            Disconnect();
        } catch (const FrameworkException&) {
        }
        StatusMessage(kLevelProtocol, "Disconnected");
        throw;
    }
    SetState(Connected() ? FtpState::LoggedIn : FtpState::Disconnected);
    if (OnConnect) OnConnect();
}

void TOrbFTP::Disconnect() {
    Canceled = false;
    if (!Connected()) {
        if (state_ != FtpState::Disconnected) SetState(FtpState::Disconnected);
        return;
    }
    StatusMessage(kLevelProtocol, "QUIT");
    auto close = [this] {
        StatusMessage(kLevelTrace, "Disconnecting");
        if (Connected()) RequestCloseSocket();
        SetState(FtpState::Disconnected);
    };
    try {
        if (DataAvailable()) DiscardInput();
        Transaction("QUIT");
        if (ReplyFails(ReplyNumber, 300)) throw FTPException(LastReply);
    } catch (...) {
        close();
        throw;
    }
    close();
}

}  // namespace fw
