// The data connection of one transfer, active mode: we listen on a fresh
// port, the router connects to it, and the file moves through it in blocks,
// a few per notifier activation so the event loop never waits long on it.
#pragma once

#include <QSocketNotifier>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/unique_fd.h"

namespace fw {

// Files move in blocks of this size.
inline constexpr size_t kDataBlockSize = 65536;

class FtpDataConnection {
  public:
    FtpDataConnection();
    ~FtpDataConnection();
    FtpDataConnection(const FtpDataConnection&) = delete;
    FtpDataConnection& operator=(const FtpDataConnection&) = delete;

    // Binds any free port and listens; 0 or a Winsock number.
    int listen();
    uint16_t localPort() const;

    // Takes the first connection from `peer` (host order); connections from
    // anyone else are closed unread. `done` gets 0, or a Winsock number.
    void accept(uint32_t peer, std::function<void(int)> done);
    // Sends the file `in` from its start. `sent` after every socket send,
    // `done` with 0 at the end of the file or a Winsock number (-1: the file
    // could not be read).
    void send(UniqueFd in, std::function<void(int64_t)> sent, std::function<void(int)> done);
    // Hands every block received to `data` (false: stop reading); `done`
    // with 0 when the router closed the connection, or a Winsock number.
    void receive(std::function<bool(const char*, size_t)> data, std::function<void(int)> done);

    // Closes so that every byte sent is delivered, ending with an orderly close.
    void closeGracefully();
    // Closes at once.
    void close();

  private:
    void acceptable();
    // The transfer ended with `result` (0, or a socket error number).
    void finish(int result);
    void writable();
    void readable();
    void watch(QSocketNotifier::Type type);

    UniqueFd fd_;
    std::unique_ptr<QSocketNotifier> notifier_;
    uint32_t peer_ = 0;
    std::function<void(int)> done_;
    std::function<void(int64_t)> sent_;
    std::function<bool(const char*, size_t)> data_;
    UniqueFd in_;
    std::vector<char> block_;
    size_t blockSize_ = 0;
    size_t blockSent_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace fw
