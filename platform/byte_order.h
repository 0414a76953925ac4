// Byte-order aware reads and writes of fixed-width integers and texts in
// wire and file buffers. Every read states its byte order and checks its
// bounds; nothing is ever laid over received bytes as a struct.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

using Bytes = std::span<const uint8_t>;

inline bool Fits(Bytes b, size_t offset, size_t width) {
    return offset <= b.size() && width <= b.size() - offset;
}

inline std::optional<uint16_t> ReadLE16(Bytes b, size_t off) {
    if (!Fits(b, off, 2)) return std::nullopt;
    return static_cast<uint16_t>(b[off] | (b[off + 1] << 8));
}
inline std::optional<uint16_t> ReadBE16(Bytes b, size_t off) {
    if (!Fits(b, off, 2)) return std::nullopt;
    return static_cast<uint16_t>((b[off] << 8) | b[off + 1]);
}
inline std::optional<uint32_t> ReadLE32(Bytes b, size_t off) {
    if (!Fits(b, off, 4)) return std::nullopt;
    return static_cast<uint32_t>(b[off]) | (static_cast<uint32_t>(b[off + 1]) << 8) |
           (static_cast<uint32_t>(b[off + 2]) << 16) | (static_cast<uint32_t>(b[off + 3]) << 24);
}
inline std::optional<uint32_t> ReadBE32(Bytes b, size_t off) {
    if (!Fits(b, off, 4)) return std::nullopt;
    return (static_cast<uint32_t>(b[off]) << 24) | (static_cast<uint32_t>(b[off + 1]) << 16) |
           (static_cast<uint32_t>(b[off + 2]) << 8) | static_cast<uint32_t>(b[off + 3]);
}

// A zero-terminated text inside a fixed field: up to the first zero byte, or
// the whole field when it holds none. A field that does not fit the buffer is
// cut at the buffer's end.
inline std::string ReadFixedText(Bytes b, size_t off, size_t width) {
    if (off >= b.size()) return {};
    size_t end = off + std::min(width, b.size() - off);
    size_t i = off;
    while (i < end && b[i] != 0) ++i;
    return std::string(reinterpret_cast<const char*>(b.data() + off), i - off);
}

// True when the fixed field holds a zero byte within its width (and the buffer).
inline bool FixedTextTerminated(Bytes b, size_t off, size_t width) {
    if (!Fits(b, off, width)) return false;
    for (size_t i = off; i < off + width; ++i)
        if (b[i] == 0) return true;
    return false;
}

inline void PutLE16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
inline void PutBE16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}
inline void PutLE32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Writes `text` into the fixed field at `off` of `out` (which must already be
// large enough), zero-padding the rest. Refuses (returns false, writes
// nothing) a text that would leave no room for its zero byte.
inline bool PutFixedText(std::vector<uint8_t>& out, size_t off, size_t width,
                         std::string_view text) {
    if (text.size() >= width || off > out.size() || width > out.size() - off) return false;
    for (size_t i = 0; i < width; ++i)
        out[off + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : 0;
    return true;
}

}  // namespace fw
