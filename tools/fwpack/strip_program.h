// The program part of a package's carrier without symbols and debug data.
// A package only survives as bytes after the program's ELF data, which strip
// would drop: so the copy that carries it is stripped before the package is
// appended, and nobody has a reason to strip it afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/byte_order.h"

namespace fw::fwpack {

struct StrippedProgram {
    std::vector<uint8_t> bytes;
    std::string error;  // strip ran and failed: nothing to pack
    std::string note;   // the program goes in as it was, and why
};

// Runs binutils' strip on a copy of `program` when it is an ELF file; any
// other file comes back as it was. `strip` names the tool (a test can point
// it elsewhere).
StrippedProgram StripProgram(Bytes program, const std::string& strip = "strip");

}  // namespace fw::fwpack
