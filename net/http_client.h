// HttpClient: the request client of one HTTP exchange with a router. It owns
// its TcpSession session and lives for one connection: create, SendRequest (or
// the session's own steps), one receive, destroy.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "net/tcp_session.h"
#include "platform/ui_seams.h"

namespace fw {

class HttpClient {
  public:
    explicit HttpClient(NetLimits limits = {}) : Session(limits) {}

    // OpenSocket, ConnectTo and SendData (no progress) in turn: 1, or -1 at
    // the first failure with the session's text copied into LastError.
    int32_t SendRequest(const void* request, uint16_t length, const std::string& ip, uint16_t port);
    // The session's receives; on -1 the session's text is copied into LastError.
    int32_t ReceiveToBuffer(std::span<uint8_t> buffer);

    TcpSession Session;

    // The client's own result text, read by the caller after each step.
    std::string LastError;
};

}  // namespace fw
