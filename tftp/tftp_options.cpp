/*
 * Builds and reads the option parts of TFTP datagrams: a write request with blksize, windowsize
 * and tsize pairs added behind the mode, the name/value pairs of a request or an OACK, and the
 * OACK datagram itself. AcceptOptionAck checks what the router granted against what was asked. It
 * yields the block size and window a transfer runs with, or the first problem found. The other
 * helpers read ERROR text, tell an option refusal from other errors, and bound the image size a
 * block size can carry.
 */
#include "tftp/tftp_options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

#include "tftp/tftp_wire.h"

namespace fw {

namespace {

// Each text field of a TFTP datagram ends in one zero byte.
void PutText(std::vector<uint8_t>& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

// Option names are kept in lower case, so later comparisons ignore case.
std::string Lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// A plain decimal number (digits only); nothing for anything else.
std::optional<int64_t> Number(std::string_view text) {
    // More than 18 digits could overflow int64_t, so such text is refused before parsing.
    // from_chars accepts a leading minus for a signed type, so a first '-' is refused too, and
    // trailing non-digits fail the end check.
    if (text.empty() || text.size() > 18) return std::nullopt;
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text[0] == '-')
        return std::nullopt;
    return value;
}

}  // namespace

std::vector<uint8_t> WriteRequestWithOptions(std::string_view remoteName,
                                             const TftpOptions& options, int64_t imageSize) {
    std::vector<uint8_t> out = WriteRequest(remoteName);
    if (options.blockSize > 0) {
        PutText(out, "blksize");
        PutText(out, std::to_string(options.blockSize));
    }
    if (options.windowSize > 0) {
        PutText(out, "windowsize");
        PutText(out, std::to_string(options.windowSize));
    }
    // A negative image size goes out as tsize 0; AcceptOptionAck compares against the same clamped
    // value.
    if (options.transferSize) {
        PutText(out, "tsize");
        PutText(out, std::to_string(std::max<int64_t>(imageSize, 0)));
    }
    return out;
}

namespace {

// The zero-terminated text at `*at`, moving past its zero byte.
std::optional<std::string> TakeField(Bytes b, size_t* at) {
    // Clamping `*at` to the size keeps `begin` inside the datagram; a field with no zero byte
    // before the end gives nothing.
    const auto begin = b.begin() + static_cast<std::ptrdiff_t>(std::min(*at, b.size()));
    const auto zero = std::find(begin, b.end(), uint8_t{0});
    if (zero == b.end()) return std::nullopt;
    std::string field(begin, zero);
    *at += field.size() + 1;
    return field;
}

// Name/value pairs from `at` to the datagram's end.
std::optional<OptionList> ReadPairs(Bytes datagram, size_t at) {
    OptionList list;
    while (at < datagram.size()) {
        const std::optional<std::string> name = TakeField(datagram, &at);
        const std::optional<std::string> value = name ? TakeField(datagram, &at) : std::nullopt;
        // A name without its value, or an empty name, makes the whole list unreadable rather than
        // a shorter list.
        if (!value || name->empty()) return std::nullopt;
        list.emplace_back(Lower(*name), *value);
    }
    return list;
}

}  // namespace

std::optional<OptionList> ReadRequestOptions(Bytes datagram) {
    // Skips the two-byte opcode, then the file name and mode fields; what follows are the option
    // pairs.
    size_t at = 2;
    if (!TakeField(datagram, &at) || !TakeField(datagram, &at)) return std::nullopt;
    return ReadPairs(datagram, at);
}

std::vector<uint8_t> OptionAckDatagram(const OptionList& options) {
    std::vector<uint8_t> out{0, static_cast<uint8_t>(kOpOptionAck)};
    for (const auto& [name, value] : options) {
        PutText(out, name);
        PutText(out, value);
    }
    return out;
}

std::optional<OptionList> ReadOptionAck(Bytes datagram) {
    // A datagram too short for an opcode also fails here, since an empty optional never equals the
    // opcode.
    if (ReadBE16(datagram, 0) != kOpOptionAck) return std::nullopt;
    return ReadPairs(datagram, 2);
}

Negotiated AcceptOptionAck(const TftpOptions& asked, const OptionList& granted, int64_t imageSize) {
    Negotiated n;
    for (const auto& [name, text] : granted) {
        const std::optional<int64_t> value = Number(text);
        const std::string what = name + " " + text;
        // An option counts only if it was asked. The loop stops at the first problem, and a block
        // size or window not granted keeps its default of 512 and 1.
        if (name == "blksize" && asked.blockSize > 0) {
            if (!value || *value < kMinBlockSize || *value > asked.blockSize)
                n.problem = "block size not as asked: " + what;
            else
                n.blockSize = static_cast<uint32_t>(*value);
        } else if (name == "windowsize" && asked.windowSize > 0) {
            if (!value || *value < 1 || *value > asked.windowSize)
                n.problem = "window size not as asked: " + what;
            else
                n.windowSize = static_cast<uint32_t>(*value);
        } else if (name == "tsize" && asked.transferSize) {
            // tsize grants nothing to keep: it must only echo the size that was sent.
            if (!value || *value != std::max<int64_t>(imageSize, 0))
                n.problem = "transfer size not as sent: " + what;
        } else {
            n.problem = "option not asked for: " + what;
        }
        if (!n.problem.empty()) return n;
    }
    return n;
}

bool IsOptionRefusal(uint16_t code, std::string_view text) {
    // Matches ERROR code 8, or any text mentioning options in any case, such as "Unknown OPTION".
    return code == kErrOptionRefused || Lower(text).find("option") != std::string::npos;
}

std::string ErrorText(Bytes datagram) {
    if (datagram.size() <= kTftpHeaderSize) return {};
    const auto begin = datagram.begin() + kTftpHeaderSize;
    return std::string(begin, std::find(begin, datagram.end(), uint8_t{0}));
}

int64_t MaxImageSizeForBlocks(uint32_t blockSize) {
    // The last block must be short, so exactly 65,535 full blocks would need an empty block
    // 65,536. With 512-byte blocks the most is 65,535 × 512 − 1 = 33,553,919 bytes.
    return int64_t{kMaxBlocks} * blockSize - 1;
}

int64_t TftpImageSizeLimit(const TftpOptions& options) {
    // With options but no block size asked, the router still sends 512-byte blocks, so the default
    // block's limit applies.
    if (!options.any()) return kTftpMaxImageSize;
    const uint32_t block = options.blockSize > 0 ? static_cast<uint32_t>(options.blockSize)
                                                 : static_cast<uint32_t>(kTftpBlockSize);
    // Sizes and counts of a run are 32-bit.
    return std::min<int64_t>(MaxImageSizeForBlocks(block), std::numeric_limits<int32_t>::max());
}

}  // namespace fw
