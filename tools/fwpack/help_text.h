// The help and usage texts of fwpack and each of its commands.
#pragma once

#include <string>
#include <string_view>

namespace fw::fwpack {

std::string GeneralHelp();
// Empty for a command that does not exist.
std::string CommandHelp(std::string_view command);
// One line, "usage: fwpack ..."; fwpack's own when `command` is unknown.
std::string UsageLine(std::string_view command);

}  // namespace fw::fwpack
