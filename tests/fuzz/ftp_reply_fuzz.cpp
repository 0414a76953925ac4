// The FTP reply rules on arbitrary lines: a reply is read line by line the
// way the client does, then every line's code and code text are taken. The
// first six bytes also make a PORT argument.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ftp/ftp_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> lines;
    for (size_t from = 0; from < text.size();) {
        const size_t lf = text.find('\n', from);
        const size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
        lines.push_back(text.substr(from, end - from));
        from = end;
    }
    if (lines.empty()) return 0;
    size_t i = 0;
    while (i + 1 < lines.size() && fw::ReplyContinues(lines[0], lines[i])) ++i;
    for (std::string_view line : lines) {
        if (const auto code = fw::ReplyCodeOf(line); code && *code < 0) std::abort();
        if (fw::ReplyCodeText(line).size() > 3) std::abort();
    }
    if (size >= 6) {
        const uint32_t address = uint32_t{data[0]} << 24 | data[1] << 16 | data[2] << 8 | data[3];
        const std::string port =
            fw::PortArgument(address, static_cast<uint16_t>(data[4] << 8 | data[5]));
        if (port.size() > 23) std::abort();
    }
    return 0;
}
