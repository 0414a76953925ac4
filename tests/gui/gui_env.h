#pragma once

namespace fw::test {
// True when this test process runs in a network namespace of its own.
extern bool g_isolatedNetwork;
}  // namespace fw::test
