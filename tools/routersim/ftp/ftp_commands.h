// The text side of the simulated FTP server: command lines, PORT and ROM
// names, and the reply texts it answers with.
#pragma once

#include <cstdint>
#include <string>

namespace fw::sim {

struct FtpCommandLine {
    std::string verb;      // upper-cased
    std::string argument;  // after the first blank, as sent
};
FtpCommandLine SplitCommand(const std::string& line);

// "a,b,c,d,p1,p2" into a host-order address and a port; false when malformed.
bool ParsePortArgument(const std::string& text, uint32_t* address, uint16_t* port);

// "start#length" in decimal; false for any other name.
bool ParseRomName(const std::string& name, uint64_t* start, uint64_t* length);

// A plain file name: no folder part, nothing that climbs out of the record folder.
bool SafeRemoteName(const std::string& name);

// multi (several "220-" lines), single, text (free-text lines inside a
// "220-" reply), refuse (421).
std::string GreetingText(const std::string& kind, const std::string& module);

// The reply to a STOR or RETR refused before any data: 550, 553, ...
std::string StorRefusal(int code, const std::string& name);
// The final reply to a STOR: 226, or the router's verdicts and failures.
std::string StorFinalText(int code);

}  // namespace fw::sim
