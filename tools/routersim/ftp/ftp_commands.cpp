/*
 * Parses FTP command text and builds the reply texts that the simulated FTP server sends. Decimal
 * is the one strict number reader behind the PORT and ROM-name parsers: digits only, whole text,
 * capped by a maximum. The reply builders turn an option's code or kind into the exact lines the
 * server writes, with CRLF endings.
 */
#include "tools/routersim/ftp/ftp_commands.h"

#include <cctype>
#include <cstdlib>

namespace fw::sim {

namespace {

// A decimal number of at most `max`, the whole text; false otherwise.
bool Decimal(const std::string& text, uint64_t max, uint64_t* out) {
    // No sign, blank or other prefix is accepted. A cap of 20 characters allows the longest 64-bit
    // value and stops scanning of long input early.
    if (text.empty() || text.size() > 20) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const uint64_t next = v * 10 + static_cast<uint64_t>(c - '0');
        // Checked at each digit: with max 255, "256" fails on its last digit because 25*10+6 is
        // more than 255.
        if (next < v || next > max) return false;
        v = next;
    }
    *out = v;
    return true;
}

}  // namespace

FtpCommandLine SplitCommand(const std::string& line) {
    FtpCommandLine c;
    // Only the first blank splits: "stor my file" gives verb "STOR" and argument "my file". A line
    // with no blank has an empty argument.
    const size_t blank = line.find(' ');
    c.verb = line.substr(0, blank);
    for (char& ch : c.verb) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (blank != std::string::npos) c.argument = line.substr(blank + 1);
    return c;
}

bool ParsePortArgument(const std::string& text, uint32_t* address, uint16_t* port) {
    uint64_t parts[6];
    size_t begin = 0;
    // Exactly six fields are needed. A missing comma before the last field, or an extra comma
    // inside it, makes the npos test fail.
    for (int i = 0; i < 6; ++i) {
        const size_t comma = text.find(',', begin);
        const bool last = i == 5;
        if (last != (comma == std::string::npos)) return false;
        const std::string part = text.substr(begin, last ? std::string::npos : comma - begin);
        if (!Decimal(part, 255, &parts[i])) return false;
        // On the last field comma is npos and begin wraps around, but the loop ends there, so
        // begin is never used again.
        begin = comma + 1;
    }
    *address =
        static_cast<uint32_t>((parts[0] << 24) | (parts[1] << 16) | (parts[2] << 8) | parts[3]);
    *port = static_cast<uint16_t>((parts[4] << 8) | parts[5]);
    // For example "1,2,3,4,4,1" gives 0x01020304 and port 4*256+1 = 1025. Port 0 is refused,
    // because the server uses a zero port to mean no PORT was given.
    return *port != 0;
}

bool ParseRomName(const std::string& name, uint64_t* start, uint64_t* length) {
    const size_t hash = name.find('#');
    // "65536#4096" gives start 65536 and length 4096. A second '#' puts a non-digit into the
    // length, so the name is refused.
    if (hash == std::string::npos) return false;
    return Decimal(name.substr(0, hash), UINT32_MAX, start) &&
           Decimal(name.substr(hash + 1), UINT32_MAX, length);
}

bool SafeRemoteName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::string GreetingText(const std::string& kind, const std::string& module) {
    if (kind == "single") return "220 " + module + " FTP server ready.\r\n";
    if (kind == "refuse") return "421 Too many users, try again later.\r\n";
    if (kind == "text")
        return "220-Welcome to " + module +
               ".\r\n"
               "This router keeps its firmware in flash.\r\n"
               "220 FTP server ready.\r\n";
    // Any kind not matched above, "multi" included, gets this reply.
    return "220-Welcome to " + module +
           ".\r\n"
           "220-Upgrade images are taken by STOR.\r\n"
           "220 FTP server ready.\r\n";
}

std::string StorRefusal(int code, const std::string& name) {
    switch (code) {
        case 550:
            // Only 550 names the file; 553 and the others do not.
            return "550 " + name + ": No such file or directory.\r\n";
        case 553:
            return "553 Could not create file.\r\n";
        default:
            return std::to_string(code) + " Requested action not taken.\r\n";
    }
}

std::string StorFinalText(int code) {
    switch (code) {
        case 226:
            return "226 Transfer complete.\r\n";
        case 429:
            return "429 Image check failed; the image was not written.\r\n";
        case 426:
            return "426 Connection closed; transfer aborted.\r\n";
        case 451:
            return "451 Requested action aborted: local error in processing.\r\n";
        case 452:
            return "452 Insufficient storage space in system.\r\n";
        case 552:
            return "552 Exceeded storage allocation.\r\n";
        default:
            // Any code not listed gets a generic text, with the code first so the client still
            // reads it.
            return std::to_string(code) + " Transfer finished.\r\n";
    }
}

}  // namespace fw::sim
