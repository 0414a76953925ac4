// The positional command line of unattended runs:
//   put|set <ip|null> <password|null> <romid|null> [image] [log]
//   get     <ip|null> <password|null> <romid|null> <start> <length> <file>
#pragma once

#include <string>
#include <vector>

namespace fw {

inline constexpr const char* kDefaultROMID = "Maudie";

struct CommandLine {
    bool CommandLineMode = false;
    bool PutRequested = false;
    bool LogRequested = false;
    bool RomMode = false;
    // A put or get was asked for, even when the rest of the line was refused.
    bool RunAsked = false;
    std::string ipBox;
    std::string passwordBox;
    std::string fileBox;
    std::string ROMID = kDefaultROMID;
    std::string imagePath;         // set: the image replaces the package's images
    std::string RomStart;          // get
    std::string RomLength;         // get
    std::string FileName;          // get: the file that receives the ROM data
    std::vector<std::string> log;  // the System Log lines, in order
};

// `args` are the arguments after the program name. Fewer than four leave
// the command line unused.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

}  // namespace fw
