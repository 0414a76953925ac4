// fwpack: makes the settings records, message entries and packages that
// fwupgrade carries, and lists what a file carries.
#include <iostream>

#include "tools/fwpack/commands.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return fw::fwpack::Run(args, std::cout, std::cerr);
}
