// A test's own network: a forked child in a network namespace of its own
// with loopback up, so that whatever the test sends stays on this machine.
#pragma once

#include <functional>
#include <string>

namespace fw::test {

// Writes `text` to an existing file (a /proc or /sys setting); false when
// that is not allowed.
bool WriteSetting(const char* path, const std::string& text);

// Moves this (forked) process into a network namespace of its own with
// loopback up; "" on success, else why not.
std::string EnterPrivateNetwork();

// Runs `body` in a forked child inside a private network namespace; the body
// returns "" when all is well, else what went wrong (a test failure). Skips
// the test when no namespace can be made here.
void InPrivateNetwork(const std::function<std::string()>& body);

}  // namespace fw::test
