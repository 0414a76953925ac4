/*
 * Rules for FTP reply text, free of any state. ReplyCodeOf reads a line's code, ReplyContinues
 * decides where a single-line or "ddd-" multi-line reply ends, ReplyCodeText takes the first three
 * characters of a failure message, and PortArgument builds the PORT command's text.
 */
#include "ftp/ftp_reply.h"

#include <limits>

namespace fw {

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// "ddd-": the opening of a multi-line reply.
bool OpensMultiLine(std::string_view line) {
    return line.size() >= 4 && IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2]) &&
           line[3] == '-';
}

}  // namespace

std::optional<int32_t> ReplyCodeOf(std::string_view line) {
    int64_t value = 0;
    size_t digits = 0;
    // Reads at most 10 digits, which an int64_t holds without overflow; "226 Transfer complete"
    // gives 226, and "99999999999" reads ten nines, which is then held at INT32_MAX.
    for (size_t i = 0; i < line.size() && i < 10 && IsDigit(line[i]); ++i, ++digits)
        value = value * 10 + (line[i] - '0');
    if (digits == 0) return std::nullopt;
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(value);
}

bool ReplyContinues(std::string_view first, std::string_view last) {
    if (last.empty()) return false;
    // A line that begins with a blank continues the reply, whatever its first line was.
    if (last[0] == ' ') return true;
    // A dash as the fourth character, as in "220-Welcome", continues the reply.
    if (last.size() >= 4 && last[3] == '-') return true;
    if (!OpensMultiLine(first)) return false;
    // Inside a "ddd-" reply only "ddd " (or "ddd" alone) ends it.
    const std::string_view code = first.substr(0, 3);
    // Inside a "220-" reply, a line such as "221 x" or "hello" continues it; only "220" followed
    // by a blank or a line end, or "220" alone, ends it. "220x" continues.
    if (last.substr(0, 3) != code) return true;
    return !(last.size() == 3 || last[3] == ' ' || last[3] == '\r' || last[3] == '\n');
}

std::string ReplyCodeText(std::string_view message) {
    // A message shorter than three characters is returned whole.
    return std::string(message.substr(0, 3));
}

std::string PortArgument(uint32_t address, uint16_t port) {
    std::string out;
    // Takes the address bytes from the high byte down, then splits the port into its high and low
    // bytes: port 5001 ends in ",19,137", because 19*256+137 = 5001.
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        out += ',';
    }
    out += std::to_string(port >> 8);
    out += ',';
    out += std::to_string(port & 0xFF);
    return out;
}

}  // namespace fw
