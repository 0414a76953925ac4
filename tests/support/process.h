// Runs a program for a test: arguments, extra environment, a time limit, and
// what it wrote to standard error, line by line.
#pragma once

#include <string>
#include <vector>

namespace fw::test {

struct ProcessResult {
    int exitStatus = -1;  // -1 when it did not exit normally
    int signal = 0;       // the signal that ended it, if any
    bool timedOut = false;
    std::vector<std::string> errLines;

    bool hasLine(const std::string& line) const;
    // Lines that begin with `prefix`, in order.
    std::vector<std::string> linesStartingWith(const std::string& prefix) const;
};

struct ProcessOptions {
    std::vector<std::string> env;  // "NAME=value" added to (or replacing in) ours
    int timeoutMs = 20000;
    // Sent this signal once a line of standard error equals `signalAfterLine`.
    std::string signalAfterLine;
    int signalToSend = 0;
};

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options);

// A command prefix that runs a program in a fresh network namespace of its
// own (no interfaces but a downed loopback), or empty with `why` set when
// this machine cannot make one.
std::vector<std::string> IsolatedNetworkPrefix(std::string* why);

// The folder that holds the built programs.
std::string BinDir();

}  // namespace fw::test
