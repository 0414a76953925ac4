// The TFTP form's UDP socket: non-blocking, bound to an ephemeral port when
// made, its datagrams handed over from Qt's event loop (a QSocketNotifier)
// on the thread that made it.
#pragma once

#include <netinet/in.h>

#include <QObject>
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/byte_order.h"
#include "tftp/tftp_wire.h"

class QSocketNotifier;

namespace fw {

class TftpSocket : public QObject {
    Q_OBJECT
  public:
    // `datagram` holds at most 516 bytes; `size` is the datagram's real
    // length, larger when it did not fit.
    using Receiver = std::function<void(Bytes datagram, size_t size, const sockaddr_in& from)>;

    // Binds `bindAddress`:0. When that fails, error() says why and nothing
    // can be sent or received.
    explicit TftpSocket(const std::string& bindAddress = "0.0.0.0", QObject* parent = nullptr);
    ~TftpSocket() override;

    bool ok() const { return fd_ >= 0; }
    const std::string& error() const { return error_; }
    uint16_t localPort() const { return localPort_; }
    // For a transfer's own thread, while receiving is off here.
    int descriptor() const { return fd_; }

    void setReceiver(Receiver receiver) { receiver_ = std::move(receiver); }
    // Off: datagrams wait in the system's queue until it is on again.
    void setReceiving(bool on);

    // 0 when the whole datagram left, else the Winsock number of the error.
    int SendTo(Bytes datagram, const sockaddr_in& to);

  private:
    void ReadPending();

    int fd_ = -1;
    uint16_t localPort_ = 0;
    std::string error_;
    QSocketNotifier* notifier_ = nullptr;
    Receiver receiver_;
    bool receiving_ = true;
    std::array<uint8_t, kTftpMaxDatagram> buffer_{};
};

}  // namespace fw
