// The FTP control connection: one non-blocking TCP socket watched by socket
// notifiers. It connects, sends command lines and hands over reply lines one
// at a time, each exactly up to and including its LF, while its owner wants
// them; lines that arrive while nobody waits stay queued until the owner
// reads or discards them.
#pragma once

#include <QObject>

#include <QSocketNotifier>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/unique_fd.h"

namespace fw {

// The longest line handed over; a longer one arrives in pieces.
inline constexpr size_t kMaxLineBytes = 65536;

class FtpControlConnection {
  public:
    FtpControlConnection();
    ~FtpControlConnection();
    FtpControlConnection(const FtpControlConnection&) = delete;
    FtpControlConnection& operator=(const FtpControlConnection&) = delete;

    // The outcome of connect(): 0, or the Winsock number of the failure.
    std::function<void(int winsockError)> onConnected;
    // A line while lines are wanted; "" when the peer closed the connection.
    std::function<void(const std::string& line)> onLine;
    // A receive error while lines are wanted (Winsock number).
    std::function<void(int winsockError)> onError;
    // The peer closed (or reset) the connection while no line was wanted.
    std::function<void()> onClosedIdle;

    // Starts a connect to a host-order address; 0 or the Winsock number of
    // an immediate failure. The outcome arrives through onConnected.
    int connectTo(uint32_t address, uint16_t port);
    bool connected() const { return connected_; }
    // Sends `text` (queued when the socket is full); 0 or a Winsock number.
    int send(const std::string& text);
    // Lines are handed over from now on (queued ones first, from the event
    // loop) until wantLines(false).
    void wantLines(bool want);
    // Whether the peer closed, or input arrived, while nobody was reading.
    bool inputWaiting();
    // Throws away what arrived and was not read.
    void discardInput();
    // True when the peer has closed (looked at without blocking).
    bool peerClosed();
    // Closes at once (the socket closes abortively); 0 or a Winsock number.
    int close();

    uint32_t localAddress() const;  // host order
    uint32_t peerAddress() const;   // host order

  private:
    void readable();
    void writable();
    void deliver();
    void flushOut();
    void watch();

    UniqueFd fd_;
    std::unique_ptr<QSocketNotifier> readNotifier_;
    std::unique_ptr<QSocketNotifier> writeNotifier_;
    bool connecting_ = false;
    bool connected_ = false;
    bool peerClosed_ = false;
    bool want_ = false;
    bool delivering_ = false;
    std::string in_;
    std::string out_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // The context of what this posts to the event loop: gone first, so
    // nothing posted runs after this object.
    QObject posts_;
};

}  // namespace fw
