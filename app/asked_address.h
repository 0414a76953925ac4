// The router address the user asked for (command line or settings record):
// when it is not an address, or does not answer the search, it stays what
// was asked for and the user is told, rather than another router that did
// answer being prepared in its place.
#pragma once

#include <string>

#include "discovery/device_table.h"

namespace fw {

// Four decimal numbers 0-255 separated by dots, nothing else.
bool IsDottedIPv4(const std::string& text);

// "" when `asked` is among the search's rows; otherwise the line for the log
// and the status line that says what is wrong with it.
std::string AskedAddressNote(const std::string& asked, const DeviceTable& found);

}  // namespace fw
