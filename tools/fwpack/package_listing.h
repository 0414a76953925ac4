// `fwpack list`: a package described as lines of text, for people.
#pragma once

#include <string>
#include <vector>

#include "package/integrity.h"
#include "platform/byte_order.h"

namespace fw::fwpack {

struct Listing {
    std::vector<std::string> lines;
    std::string damage;     // why the program would refuse the package, or ""
    std::string integrity;  // why its records or signature do not hold, or ""
};

// What the trailer says, then one line per record; settings and message
// records add a line per field. A file without a package gives one line.
// With `trusted`, a signature is checked against those keys.
Listing ListPackage(Bytes file, const std::vector<PublicKey>* trusted = nullptr);

// "UPGRADE TFTP_CHECK ... section B": the set bits by name, low bit first.
std::string DescribeAttribute(uint16_t attribute);

}  // namespace fw::fwpack
