// The command line of unattended runs (arguments separated by zero bytes)
// and the ROM numbers a get reads from it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "engine/rom_numbers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            args.emplace_back();
        else
            args.back().push_back(static_cast<char>(data[i]));
    }
    const fw::CommandLine line = fw::ParseCommandLine(args);
    if (line.RomMode) {
        if (line.RomStart.size() > fw::kMaxRomNumber || line.RomLength.size() > fw::kMaxRomNumber)
            std::abort();  // they go into fixed settings fields
        const fw::RomRange range = fw::CheckRomRange(line.RomStart, line.RomLength);
        (void)fw::RomRemoteName(range.start, range.length);
    }
    for (const std::string& arg : args) (void)fw::ReadRomNumber(arg);
    return 0;
}
