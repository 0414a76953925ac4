// A datagram that reaches the TFTP client while it sends an image: the
// header read and the decision on it, for a transfer state picked by the
// first four bytes. The same bytes are read as a request and as a path, and
// as the router's answer to a write request with options.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tftp/tftp_transfer.h"
#include "tftp/tftp_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const uint16_t blockCounter = static_cast<uint16_t>(data[0] << 8 | data[1]);
    const int32_t blockCount = static_cast<int32_t>(data[2] << 8 | data[3]);
    const fw::Bytes datagram(data + 4, size - 4);
    if (const auto header = fw::ReadHeader(datagram)) {
        const fw::ReplyAction action = fw::DecideReply(*header, blockCounter, blockCount);
        if (action != fw::ReplyAction::Ignore && action != fw::ReplyAction::RouterError &&
            header->op != fw::kOpAck)
            std::abort();  // only an ACK moves the transfer on
    }
    if (const auto request = fw::ReadRequest(datagram))
        if (request->name.size() + request->mode.size() + 4 > datagram.size()) std::abort();
    // Whatever the answer, nothing larger than asked is taken or sent.
    fw::TftpOptions asked;
    asked.blockSize = 1024;
    asked.windowSize = 4;
    asked.transferSize = true;
    asked.retries = 1;
    fw::TftpTransfer transfer(asked, "A.BIN", 5000, [](int64_t, size_t, uint8_t*) { return true; });
    transfer.Start();
    const fw::TftpTransfer::Step step = transfer.OnReply(datagram, 3000);
    if (transfer.blockSize() > 1024 || transfer.windowSize() > 4 || step.sends.size() > 4)
        std::abort();
    for (const auto& sent : step.sends)
        if (sent.size() > fw::kTftpHeaderSize + transfer.blockSize() && sent[1] == fw::kOpData)
            std::abort();
    const std::string_view path(reinterpret_cast<const char*>(data + 4), size - 4);
    if (fw::CheckTransferNames(path).empty()) {
        const auto wrq = fw::WriteRequest(fw::RemoteNameOf(path));
        if (!fw::ReadRequest(wrq)) std::abort();
    }
    return 0;
}
