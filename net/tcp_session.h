// TcpSession: one TCP connection to a router, driven by blocking calls with
// bounded waits. Every failure leaves its text in LastError; results are
// plain integers (a count or 1 for success, negative for failure).
//
// The socket belongs to the object: OpenSocket replaces (and closes) any
// socket it opened before, and the destructor shuts it down and closes it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "platform/ui_seams.h"

namespace fw {

// How long the calls may wait. None of these fires on a healthy LAN; they
// only keep a router that stops answering from freezing the caller.
struct NetLimits {
    // One readiness wait. When it runs out the operation simply goes on.
    std::chrono::milliseconds wait{3000};
    // Connecting to a router that never answers the handshake.
    std::chrono::milliseconds connect{10000};
    // A send or receive that makes no progress at all for this long fails.
    std::chrono::milliseconds silence{30000};
    // A whole receive or send, however the bytes trickle; 0: no such bound.
    std::chrono::milliseconds total{120000};
    // Readable once the caller gives up (an eventfd): every wait ends at
    // once and the call fails with "Cancelled". -1: none.
    int cancelFd = -1;
};

// What one receive call asks of the socket: the reply buffer's chunk.
inline constexpr int32_t kReceiveChunk = 1465;

class TcpSession {
  public:
    explicit TcpSession(NetLimits limits = {});
    ~TcpSession();
    TcpSession(const TcpSession&) = delete;
    TcpSession& operator=(const TcpSession&) = delete;

    // A new IPv4 TCP socket with TCP_NODELAY. 1; -1 when it cannot be made;
    // -10 (no text) when the option cannot be set.
    int32_t OpenSocket();
    // 1 once connected to `ip` (dotted IPv4 text) and `port`; -1 otherwise.
    int32_t ConnectTo(const std::string& ip, uint16_t port);
    // Sends all `length` bytes; returns length, 0 when length <= 0, -1 on failure.
    // `progress` (may be null) advances by the bytes as they go.
    int32_t SendData(const void* data, int32_t length, ProgressBar* progress);
    // Receives until the peer closes, into `buffer`: at most size - 2 bytes,
    // always followed by a zero byte. Returns the count or -1.
    int32_t ReceiveToBuffer(std::span<uint8_t> buffer);
    // Receives until the peer closes or `limit` bytes arrived, handing each
    // chunk to `sink` (0 to go on, -1 to stop; the sink sets LastError).
    // Returns the count, or -1 (also when nothing arrived). `beyond` tells
    // whether the peer sent more than `limit` bytes; those are not taken.
    using Sink = std::function<int(const uint8_t* data, size_t n)>;
    int64_t ReceiveUpTo(uint64_t limit, const Sink& sink, bool* beyond);

    bool HasSocket() const { return fd_ >= 0; }
    const NetLimits& Limits() const { return limits_; }

    std::string LastError;

  private:
    enum class Wait { Ready, TimedOut, Failed };
    Wait WaitFor(short events, const char* exceptText, const char* notReadyText,
                 std::chrono::milliseconds slice);
    void CloseSocket();

    NetLimits limits_;
    int fd_ = -1;
};

// "10 seconds", "1 second", "300 ms": how a bound is named in a text.
std::string BoundText(std::chrono::milliseconds bound);

}  // namespace fw
