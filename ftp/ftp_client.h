// FtpClient: the program's FTP client, as far as the program uses it: login
// as one user (PASS only after 331), QUIT, and the two transfers STOR and
// RETR over an active-mode data connection (PORT). It is an explicit state
// machine driven by socket notifiers and timers on the GUI thread: every
// operation starts a step and returns at once, each notifier or timer runs
// one step to its end, and the operation's `done` is called once with its
// outcome. Nothing waits inside a handler; cancel() ends everything at once.
//
// The login survives an operation: a later login() finds it open and
// returns at once, unless the router has closed it meanwhile (then it logs
// in again and closedByRouter() says so).
#pragma once

#include <QObject>

#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ftp/ftp_control_connection.h"
#include "ftp/ftp_data_connection.h"

namespace fw {

inline constexpr uint16_t kFtpPort = 21;

// Where the client is. Only FtpClient::setState changes it.
enum class FtpState {
    Disconnected,  // no control connection
    Connecting,    // TCP connect
    Greeting,      // reading the server's greeting
    User,          // USER sent, its reply awaited
    Pass,          // PASS sent
    LoggedIn,      // idle, logged in
    Port,          // PORT sent
    Command,       // STOR or RETR sent
    Accepting,     // waiting for the router to open the data connection
    Sending,       // STOR data
    Receiving,     // RETR data
    FinalReply,    // the transfer's final reply
    Draining,      // a broken-off transfer: the final reply the router still owes
    Quitting,      // QUIT sent
};

// The bounds on the client's waits; tests shorten them.
struct FtpTimings {
    // The period of the client's timer: the TCP connect, each reply line
    // while a data connection waits, and the silence between received blocks.
    std::chrono::milliseconds period{1000};
    // A wait that sees nothing move for this long ends: a reply line, the
    // router opening the data connection, a send that moves no byte.
    std::chrono::milliseconds silence{30000};
    // A whole reply (a greeting of endless "220-" lines, a trickle) ends
    // after this long, however busy the router keeps it.
    std::chrono::milliseconds replyTotal{60000};
    // One file's data, either way.
    std::chrono::milliseconds transferTotal{600000};
};

// How an operation ended: `ok`, or the failure's text (a failing reply's
// line exactly as received, or one of the texts of ftp/ftp_errors.h).
struct FtpOutcome {
    bool ok = true;
    std::string message;
};
using FtpDone = std::function<void(const FtpOutcome&)>;

// Where a retrieved file goes. open() is called when the data connection
// opens; false (with the reason) fails the retrieval.
class FtpSink {
  public:
    virtual ~FtpSink() = default;
    virtual bool open(std::string* error) = 0;
    virtual bool write(const char* data, size_t size, std::string* error) = 0;
};

class FtpClient {
  public:
    FtpClient();
    ~FtpClient();
    FtpClient(const FtpClient&) = delete;
    FtpClient& operator=(const FtpClient&) = delete;

    std::string Host;  // dotted IPv4
    uint16_t Port = kFtpPort;
    std::string UserID;
    std::string Password;
    FtpTimings timings;

    int32_t ReplyNumber = 0;  // code of the first line of the last command's reply
    std::string LastReply;    // that line, line end included
    // First line of the final reply of the last transfer ("" when none was
    // read). The client does not judge it; its owner does.
    std::string FinalReply;
    int64_t BytesSent = 0;   // data bytes of the last STOR
    int64_t BytesRecvd = 0;  // data bytes of the last RETR taken by the sink
    // Bytes the router sent past the RETR's limit; they were not written.
    int64_t BytesBeyond = 0;

    // Protocol traffic: command lines ("PASS " without the password), every
    // reply line, "Received N Bytes", "Disconnected".
    std::function<void(const std::string&)> onStatus;
    std::function<void()> onConnect;      // a login was made
    std::function<void()> onPacketSent;   // a socket send of STOR data
    std::function<void()> onPacketRecvd;  // a block of RETR data
    // A socket error: its Winsock number and text, just before it fails the
    // operation.
    std::function<void(uint16_t, const std::string&)> onError;

    FtpState state() const { return state_; }
    bool connected() const { return control_.connected(); }
    bool busy() const;
    // True once after the router closed an idle login (cleared by reading).
    bool closedByRouter();

    // Each calls `done` exactly once, from the event loop, unless cancel()
    // comes first.
    void login(FtpDone done);
    void store(const std::string& localPath, const std::string& remoteName, FtpDone done);
    // Takes at most `limit` bytes into `sink` (-1: no limit); what comes
    // past it is not written and ends the reading (see BytesBeyond).
    void retrieve(const std::string& remoteName, FtpSink& sink, int64_t limit, FtpDone done);
    // QUIT when connected, then the connection is closed whatever the answer.
    void quit(FtpDone done);

    // Ends the operation in hand at once: its `done` is not called, both
    // connections are closed (an idle login stays open).
    void cancel();

  private:
    enum class Op { None, Login, Store, Retrieve, Quit };
    enum class Reading { Whole, FirstOnly, Final };

    void setState(FtpState state);
    void status(const std::string& text);
    void begin(Op op, FtpDone done);
    void complete(const FtpOutcome& outcome);
    void completeLater(FtpOutcome outcome);
    void fail(const std::string& message);
    // A socket error: onError, then the operation fails with its text.
    void socketError(int winsockError);

    // Sends a command and waits for its reply in `state`.
    void command(FtpState state, const std::string& line, Reading reading = Reading::Whole);
    void awaitReply(Reading reading);
    void lineArrived(const std::string& line);
    void replyComplete();
    void startLineTimers();
    void stopTimers();

    void connectFinished(int winsockError);
    void loginDone();
    void openDataConnection();
    void transferCommand();
    void accepted(int winsockError);
    void dataDone(int result);
    void readFinalReply();
    void endDrain();
    void endQuit();
    void totalExpired();

    void periodExpired();
    void silenceExpired();

    FtpState state_ = FtpState::Disconnected;
    Op op_ = Op::None;
    FtpDone done_;
    FtpControlConnection control_;
    std::unique_ptr<FtpDataConnection> data_;
    QTimer period_;
    QTimer silence_;
    QTimer total_;
    bool timedOut_ = false;      // the period ran out during the last line wait
    bool dataCanceled_ = false;  // ... and cut off the data connection waiting then
    bool closedByRouter_ = false;
    bool finalOwed_ = false;

    // The reply in hand.
    Reading reading_ = Reading::Whole;
    bool awaitingFirst_ = false;
    std::string first_;

    // The transfer in hand.
    std::string localPath_;
    std::string remoteName_;
    std::string commandLine_;
    FtpSink* sink_ = nullptr;
    int64_t limit_ = -1;
    std::string failure_;      // a failure waiting for a QUIT or a drain to end
    uint64_t generation_ = 0;  // counts cancels: a posted completion of an old operation is dropped
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // The context of what this posts to the event loop: gone first, so
    // nothing posted runs after this object.
    QObject posts_;
};

}  // namespace fw
