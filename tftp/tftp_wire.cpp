/*
 * Builds and parses the TFTP datagrams the upgrade sends and reads, and decides what a router's
 * reply asks for next. Requests, DATA, ACK and ERROR datagrams are built with a big-endian opcode
 * first. The name checks and GeometryOf size an image before its write request is sent.
 * DecideReply then maps each ACK against the block counter and the image's full-block count.
 */
#include "tftp/tftp_wire.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace fw {

namespace {

// Appends the text and its zero terminator, as TFTP request and error fields need.
void PutText(std::vector<uint8_t>& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

// The opcode, the name and the mode, each text zero-terminated.
std::vector<uint8_t> Request(uint16_t op, std::string_view name) {
    std::vector<uint8_t> out;
    out.reserve(name.size() + 9);
    PutBE16(out, op);
    PutText(out, name);
    PutText(out, kOctetMode);
    return out;
}

// The zero-terminated text at `*offset`, moving past its zero byte; nothing
// when the datagram ends first.
std::optional<std::string> TakeText(Bytes b, size_t* offset) {
    // An offset at or past the end, or no zero byte after it, yields nothing instead of an
    // unterminated string.
    if (*offset >= b.size()) return std::nullopt;
    const auto begin = b.begin() + static_cast<std::ptrdiff_t>(*offset);
    const auto zero = std::find(begin, b.end(), uint8_t{0});
    if (zero == b.end()) return std::nullopt;
    std::string text(begin, zero);
    *offset += text.size() + 1;
    return text;
}

}  // namespace

std::vector<uint8_t> WriteRequest(std::string_view remoteName) {
    return Request(kOpWriteRequest, remoteName);
}

std::vector<uint8_t> RebootRequest() {
    return Request(kOpReadRequest, kRebootName);
}

std::vector<uint8_t> DataDatagram(uint16_t block, Bytes data) {
    // Data past one block is dropped, so a DATA datagram never exceeds header plus one block.
    const size_t n = std::min(data.size(), kTftpBlockSize);
    std::vector<uint8_t> out;
    out.reserve(kTftpHeaderSize + n);
    PutBE16(out, kOpData);
    PutBE16(out, block);
    out.insert(out.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
    return out;
}

std::vector<uint8_t> AckDatagram(uint16_t block) {
    std::vector<uint8_t> out;
    PutBE16(out, kOpAck);
    PutBE16(out, block);
    return out;
}

std::vector<uint8_t> ErrorDatagram(uint16_t code, std::string_view text) {
    std::vector<uint8_t> out;
    PutBE16(out, kOpError);
    PutBE16(out, code);
    // Cuts the text so that header, text and its zero byte still fit in the largest datagram.
    PutText(out, text.substr(0, kTftpMaxDatagram - kTftpHeaderSize - 1));
    return out;
}

std::optional<TftpHeader> ReadHeader(Bytes datagram) {
    if (datagram.size() < kTftpHeaderSize || datagram.size() > kTftpMaxDatagram)
        return std::nullopt;
    // Both reads succeed because the size check above guarantees the header's bytes.
    return TftpHeader{*ReadBE16(datagram, 0), *ReadBE16(datagram, 2)};
}

std::optional<TftpRequest> ReadRequest(Bytes datagram) {
    const auto op = ReadBE16(datagram, 0);
    if (!op || (*op != kOpReadRequest && *op != kOpWriteRequest)) return std::nullopt;
    size_t offset = 2;
    auto name = TakeText(datagram, &offset);
    if (!name) return std::nullopt;
    auto mode = TakeText(datagram, &offset);
    if (!mode) return std::nullopt;
    return TftpRequest{*op, std::move(*name), std::move(*mode)};
}

// For "dir/img.bin" this gives "img.bin"; a path ending in '/' gives an empty name.
std::string RemoteNameOf(std::string_view path) {
    const size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// An empty result means both the path and its remote name fit their fields, one character being
// kept for the terminator.
std::string CheckTransferNames(std::string_view path) {
    const std::string p(path);
    if (path.size() >= kPathField)
        return "Path too long for TFTP (" + std::to_string(path.size()) + " characters, at most " +
               std::to_string(kPathField - 1) + "): " + p;
    const std::string name = RemoteNameOf(path);
    if (name.empty()) return "No file name in path: " + p;
    if (name.size() >= kRemoteNameField)
        return "File name too long for TFTP (" + std::to_string(name.size()) +
               " characters, at most " + std::to_string(kRemoteNameField - 1) + "): " + p;
    return {};
}

std::optional<ImageGeometry> GeometryOf(int64_t size, int64_t limit) {
    if (size < 0 || size > limit || size > INT32_MAX) return std::nullopt;
    ImageGeometry g;
    g.size = static_cast<int32_t>(size);
    // The size splits into full blocks plus a remainder, which may be zero but is still sent as a
    // final short block.
    g.blockCount = g.size / static_cast<int32_t>(kTftpBlockSize);
    g.remainder = g.size - g.blockCount * static_cast<int32_t>(kTftpBlockSize);
    return g;
}

// With blockCount 2, ACK 0 against counter 1 sends a full block, ACK 2 against counter 3 sends the
// last short block, and ACK 3 against counter 4 ends the image.
ReplyAction DecideReply(const TftpHeader& header, uint16_t blockCounter, int32_t blockCount) {
    if (header.op == kOpError) return ReplyAction::RouterError;
    // Compared as plain integers: the ACK of block 65535 never matches.
    if (header.op != kOpAck || int32_t{header.block} + 1 != int32_t{blockCounter})
        return ReplyAction::Ignore;
    if (header.block < blockCount) return ReplyAction::SendFull;
    if (header.block == blockCount) return ReplyAction::SendLast;
    return ReplyAction::ImageDone;
}

}  // namespace fw
