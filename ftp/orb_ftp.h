// TOrbFTP: the FTP client on TPowersock, as far as the program uses it:
// login (USER, PASS only after 331), QUIT, multi-line replies, and the two
// transfers STOR and RETR over an active-mode data connection. Every failure
// is an exception of ftp/ftp_errors.h; every wait keeps the interface alive.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ftp/powersock.h"

namespace fw {

// Where the client is. Only SetState changes it.
enum class FtpState {
    Disconnected,  // a fresh socket is ready
    Connecting,    // inside Connect
    LoggedIn,      // Connect has returned
    Transferring,  // inside Upload or Download: a data connection exists
};

enum class FtpCommand { Store, Retrieve };

inline constexpr uint16_t kFtpPort = 21;

class TOrbFTP : public TPowersock {
  public:
    TOrbFTP();
    ~TOrbFTP() override;

    std::string UserID;
    std::string Password;
    const bool Passive = false;  // only active mode (PORT) exists

    int32_t ReplyNumber = 0;  // code of the first line of the last Transaction
    std::string LastReply;    // that line, line end included
    // First line of the final reply of the last Upload or Download ("" when
    // none was read). The client does not judge it; its owner does.
    std::string FinalReply;

    std::function<void()> OnConnect;
    // When a transfer fails; setting Handled makes it return normally.
    std::function<void(bool& Handled, FtpCommand command)> OnFailure;

    FtpState State() const { return state_; }

    // Logs in to Host:Port; returns at once when connected already.
    void Connect() override;
    // QUIT when connected; the connection is closed whatever happens.
    void Disconnect() override;
    // The command, its reply's first line (returned) and continuation lines.
    std::string Transaction(const std::string& command) override;
    // The timer's action: cancels the data connection, if any.
    void Abort() override;

    // STOR: the local file under the remote name.
    void Upload(const std::string& localPath, const std::string& remoteName);
    // RETR: the remote file into the local file (created or truncated).
    void Download(const std::string& remoteName, const std::string& localPath);
    int64_t GetBytesRcvd() const;

    // The owner's stop (the program is ending): every wait of the client and
    // its data connection raises at once, until Resume.
    void Stop();
    void Resume() { stopped_ = false; }

  private:
    void SetState(FtpState state);
    // Sends `command` and reads its reply's first line into ReplyNumber and
    // LastReply.
    void FirstLine(const std::string& command);
    // Reads the lines that continue the reply begun by `first`.
    void ReadExtraLines(const std::string& first);
    // Data connection steps: listen, PORT.
    void OpenDataConnection();
    // The final reply after the data connection closed.
    void ReadFinalReply();
    // After a broken-off transfer: the final reply the router still owes.
    void DrainFinalReply();
    void CheckTransferAllowed();
    template <typename Body>
    void Transfer(FtpCommand command, Body body);

    FtpState state_ = FtpState::Disconnected;
    std::unique_ptr<TPowersock> data_;
    bool stopped_ = false;
    bool finalOwed_ = false;  // a 1xx reply came; its final reply is not read yet
    int64_t lastBytesRecvd_ = 0;
};

}  // namespace fw
