/*
 * A thin wrapper over TcpSession that copies the session's LastError into its own whenever a step
 * fails.
 */
#include "net/http_client.h"

namespace fw {

int32_t HttpClient::SendRequest(const void* request, uint16_t length, const std::string& ip,
                                uint16_t port) {
    // The first failing step stops the chain; an opened socket stays with Session until it is
    // reopened or destroyed.
    if (Session.OpenSocket() < 0 || Session.ConnectTo(ip, port) < 0 ||
        Session.SendData(request, length, nullptr) < 0) {
        LastError = Session.LastError;
        return -1;
    }
    return 1;
}

int32_t HttpClient::ReceiveToBuffer(std::span<uint8_t> buffer) {
    const int32_t r = Session.ReceiveToBuffer(buffer);
    if (r < 0) LastError = Session.LastError;
    return r;
}

}  // namespace fw
