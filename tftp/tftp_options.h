// What the user may ask of a TFTP transfer beyond the loaders' plain one:
// resending after a silence (with a doubling wait), and the options of
// RFC 2347 (blksize of RFC 2348, tsize of RFC 2349, windowsize of RFC 7440)
// in the write request, with the router's answer (OACK) read and checked.
// Nothing asked: the plain transfer, byte for byte. Pure code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/byte_order.h"
#include "transport/tftp_asked.h"

namespace fw {

inline constexpr uint16_t kOpOptionAck = 6;
inline constexpr uint16_t kErrOptionRefused = 8;  // "terminate due to option negotiation"

inline constexpr int kMinBlockSize = 8;
inline constexpr int kMaxBlockSize = 65464;
inline constexpr int kMaxWindowSize = 65535;
// A request may not grow past this (RFC 2347).
inline constexpr size_t kMaxRequestSize = 512;
// The last block number a transfer may reach: block numbers never wrap.
inline constexpr uint32_t kMaxBlocks = 65535;

// The write request with the asked options behind the mode (blksize,
// windowsize, tsize, in that order); without options the plain request.
std::vector<uint8_t> WriteRequestWithOptions(std::string_view remoteName,
                                             const TftpOptions& options, int64_t imageSize);

using OptionList = std::vector<std::pair<std::string, std::string>>;
// The name/value pairs of an OACK, names in lower case; nothing when the
// datagram is not a well-formed OACK.
std::optional<OptionList> ReadOptionAck(Bytes datagram);

// The options behind the mode of a read or write request, names in lower
// case: empty when it has none, nothing when a field lacks its zero byte.
std::optional<OptionList> ReadRequestOptions(Bytes datagram);
// An OACK granting `options`.
std::vector<uint8_t> OptionAckDatagram(const OptionList& options);

// What a transfer runs with once the router has answered.
struct Negotiated {
    uint32_t blockSize = 512;
    uint32_t windowSize = 1;
    std::string problem;  // why the OACK cannot be taken; "" when it can
};
// The OACK's grant checked against what was asked: only asked options, a
// block size and a window no larger than asked, the size as sent.
Negotiated AcceptOptionAck(const TftpOptions& asked, const OptionList& granted, int64_t imageSize);

// Whether an ERROR in answer to a request with options means "not with
// those options" (the plain request may still be taken).
bool IsOptionRefusal(uint16_t code, std::string_view text);
// The text of an ERROR datagram (up to its zero byte or its end).
std::string ErrorText(Bytes datagram);

// The largest image blocks of `blockSize` bytes can carry: 65,535 blocks,
// the last one short.
int64_t MaxImageSizeForBlocks(uint32_t blockSize);
// The largest image a run with `options` can send, for the check before
// the run: the plain transfer's limit, or that of the asked block size.
int64_t TftpImageSizeLimit(const TftpOptions& options);

}  // namespace fw
