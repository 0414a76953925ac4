// TPowersock: one non-blocking TCP socket whose waits keep the user interface
// running (ftp/event_pump.h), with a time-out timer, status messages and the
// exceptions of ftp/ftp_errors.h. The FTP client's control connection is a
// TOrbFTP built on it; each transfer's data connection is a plain one.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fw {

// Status message levels: what a ReportLevel of N lets through.
inline constexpr int kLevelProtocol = 1;  // commands and reply lines
inline constexpr int kLevelInfo = 4;      // accepting, closing, sending
inline constexpr int kLevelTrace = 8;     // every internal step

// The buffer through which lines are peeked and files move.
inline constexpr size_t kSocketBufferSize = 65536;

class TPowersock {
  public:
    TPowersock();
    virtual ~TPowersock();
    TPowersock(const TPowersock&) = delete;
    TPowersock& operator=(const TPowersock&) = delete;

    std::string Host;  // dotted IPv4 (a name is looked up)
    uint16_t Port = 0;
    uint32_t TimeOut = 1000;  // the timer's period in ms; 0 disables it
    uint8_t ReportLevel = 8;
    // Our bound on waits the peer alone could stretch forever: a reply line,
    // the peer opening the data connection, a send that moves no byte.
    // Zero: no bound.
    std::chrono::milliseconds WaitLimit{30000};

    bool Canceled = false;  // set by Cancel; ends every wait of this object
    bool TimedOut = false;  // set when the timer fires; cleared by TimerOn
    bool Connected() const { return connected_; }
    const std::string& Status() const { return status_; }

    int64_t BytesSent = 0;
    int64_t BytesRecvd = 0;

    std::function<void(const std::string&)> OnStatus;
    std::function<void(uint16_t, const std::string&)> OnError;
    std::function<void()> OnDisconnect;
    std::function<void()> OnPacketSent;
    std::function<void()> OnPacketRecvd;

    // The TCP connect to Host:Port, under the timer.
    virtual void Connect();
    // Closes the connection; a fresh socket is ready afterwards.
    virtual void Disconnect();
    // Sends `command` and reads one reply line.
    virtual std::string Transaction(const std::string& command);
    // What the timer does when it fires: Cancel.
    virtual void Abort();
    void Cancel() { Canceled = true; }

    // One line, exactly up to and including its LF, peeked so that later
    // lines stay queued. "" when the peer has closed the connection.
    std::string ReadLn();
    // Sends `text` followed by CR LF.
    void Writeln(const std::string& text);
    bool DataAvailable();
    // One receive of whatever is waiting, thrown away.
    void DiscardInput();

    // The data connection: listen on any free port, take the peer's
    // connection (only from `peer`, host order; 0: from anyone), move files.
    void Listen();
    void Accept(uint32_t peer);
    uint32_t GetLocalAddress() const;  // host order
    uint16_t GetLocalPort() const;
    uint32_t GetPeerAddress() const;  // host order
    void SendFile(const std::string& path);
    void CaptureFile(const std::string& path);
    // Closes so that every byte sent is delivered, ending with an orderly close.
    void CloseGracefully();

    // Where a halt asked by the owner is read (see TOrbFTP::Stop); null: none.
    const bool* Halt = nullptr;

  protected:
    void StatusMessage(int level, const std::string& text);
    void TimerOn();
    void TimerOff();
    // Starts the period afresh, running or not.
    void TimerRestart();
    // Raises OnError and ESockError for a Winsock number other than "would
    // block"; nothing for others.
    void ErrorManager(int winsockError);
    void RequestCloseSocket();
    // One pass of a wait: up to a few ms for `events` on the socket, then
    // the interface's events and the timer.
    void WaitPass(short events);
    // The interface's events and the timer, at most every few ms: for loops
    // that keep finding their socket ready.
    void MaybePump();
    bool Halted() const { return Canceled || (Halt != nullptr && *Halt); }

    int fd_ = -1;
    std::vector<char> buffer_;

  private:
    void TimerFired();
    void TimerCheck();
    void NewSocket(bool abortiveClose);
    uint32_t Resolve(const std::string& host);
    void SendAll(const char* data, size_t size, bool countPackets);

    bool connected_ = false;
    bool timerRunning_ = false;
    std::chrono::steady_clock::time_point timerStart_;
    std::chrono::steady_clock::time_point lastPump_;
    std::string status_;
};

}  // namespace fw
