// TFTP datagrams as the recovery loaders speak them (write requests in octet
// mode, lock-step DATA and ACK, ERROR, and the "R!" read request that asks
// the loader to reboot), the limits of one transfer, and the client's
// decision on each reply. Pure code: no sockets, no Qt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/byte_order.h"

namespace fw {

inline constexpr uint16_t kTftpPort = 69;

inline constexpr uint16_t kOpReadRequest = 1;
inline constexpr uint16_t kOpWriteRequest = 2;
inline constexpr uint16_t kOpData = 3;
inline constexpr uint16_t kOpAck = 4;
inline constexpr uint16_t kOpError = 5;

inline constexpr size_t kTftpBlockSize = 512;
inline constexpr size_t kTftpHeaderSize = 4;
inline constexpr size_t kTftpMaxDatagram = kTftpHeaderSize + kTftpBlockSize;  // 516
inline constexpr const char* kOctetMode = "octet";
inline constexpr const char* kRebootName = "R!";

// The fixed fields a name and a path are copied into: a zero byte must fit.
inline constexpr size_t kRemoteNameField = 32;
inline constexpr size_t kPathField = 255;

// Block numbers are 16-bit and the ACK of block 65535 can never end an
// image, so the last block must be 65534 at most: 65533 full blocks and a
// remainder below 512.
inline constexpr int64_t kTftpMaxImageSize = 65534 * int64_t{kTftpBlockSize} - 1;  // 33,553,407

// 00 02 name 00 "octet" 00: name length + 9 bytes.
std::vector<uint8_t> WriteRequest(std::string_view remoteName);
// 00 01 "R!" 00 "octet" 00: 11 bytes.
std::vector<uint8_t> RebootRequest();
// 00 03 block data (at most 512 bytes of it).
std::vector<uint8_t> DataDatagram(uint16_t block, Bytes data);
std::vector<uint8_t> AckDatagram(uint16_t block);
// 00 05 code text 00.
std::vector<uint8_t> ErrorDatagram(uint16_t code, std::string_view text);

// Opcode and the second 16-bit word (the block number of DATA and ACK, the
// error code of ERROR) of a datagram of 4 to 516 bytes; nothing for a
// datagram outside those bounds.
struct TftpHeader {
    uint16_t op = 0;
    uint16_t block = 0;
};
std::optional<TftpHeader> ReadHeader(Bytes datagram);

// A read or write request: opcode, file name and mode, both zero-terminated
// within the datagram. Options behind the mode are not read.
struct TftpRequest {
    uint16_t op = 0;
    std::string name;
    std::string mode;
};
std::optional<TftpRequest> ReadRequest(Bytes datagram);

// The name a file is written under: the part of its path after the last '/'.
std::string RemoteNameOf(std::string_view path);

// Why a path cannot be sent (a log line ending in the path), or "" when it
// can: the path and the remote name must fit their fields with their zero
// byte, and the name must not be empty.
std::string CheckTransferNames(std::string_view path);

// Size, whole blocks and the remainder of an image.
struct ImageGeometry {
    int32_t size = 0;
    int32_t blockCount = 0;  // size / 512
    int32_t remainder = 0;   // size - 512 * blockCount
};
// Nothing when the image is larger than `limit` (see kTftpMaxImageSize).
std::optional<ImageGeometry> GeometryOf(int64_t size, int64_t limit = kTftpMaxImageSize);

// What the client does with one reply while an image is being sent, with
// `blockCounter` the number of the next DATA block and `blockCount` the
// image's whole blocks.
enum class ReplyAction {
    Ignore,       // not an ACK of the last datagram sent
    RouterError,  // ERROR: the router refused the image
    SendFull,     // send DATA `blockCounter` with 512 bytes
    SendLast,     // send DATA `blockCounter` with the remainder
    ImageDone,    // the last block is acknowledged
};
ReplyAction DecideReply(const TftpHeader& header, uint16_t blockCounter, int32_t blockCount);

}  // namespace fw
