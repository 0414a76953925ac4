// The command line of unattended runs (arguments separated by zero bytes)
// and the ROM numbers a get reads from it.
#include <climits>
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
        // A get is taken as it is, counted from the operation word (our
        // options may come before it); the download reads its numbers.
        const size_t op = fw::PositionalStart(args);
        if (line.RomStart != args[op + 4] || line.RomLength != args[op + 5]) std::abort();
        const fw::RomRange range = fw::CheckRomRange(line.RomStart, line.RomLength);
        // A range that is not refused can be asked for as it is.
        if (range.problem.empty() && (range.length == 0 || range.length > INT32_MAX ||
                                      uint64_t{range.start} + range.length > (uint64_t{1} << 32)))
            std::abort();
        (void)fw::RomRemoteName(range.start, range.length);
    }
    for (const std::string& arg : args) (void)fw::ReadRomNumber(arg);
    return 0;
}
