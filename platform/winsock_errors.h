// Socket errors are reported with the Winsock numbers that the routers' tools
// and our error texts are keyed on. Linux errno values differ from the BSD
// numbers Winsock is built on, so the mapping goes by name.
#pragma once

namespace fw {

// Winsock number for an errno value. An errno without a Winsock counterpart
// maps to kUnmappedErrnoBase + errno: still above 10000 (so it stays a
// failure wherever "above 10000" is tested) but with no text of its own.
int WinsockErrorFromErrno(int err);

inline constexpr int kUnmappedErrnoBase = 20000;

}  // namespace fw
