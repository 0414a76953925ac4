// The routers of a batch (--batch FILE), one a line:
//   ADDRESS [PASSWORD [EXPECTED DESCRIPTION...]]
// Words are separated by blanks; the expected description is the rest of
// the line (double quotes around it are dropped) and makes that router's
// run wait for it to answer again with it (--expect). Without a password
// the run has none ("null"). Blank lines and lines whose first non-blank
// is '#' are skipped. The file is judged whole before any router starts.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace fw {

struct BatchRouter {
    int line = 0;  // 1-based, in the file
    std::string address;
    std::string password;  // empty: none given
    std::string expect;    // empty: none given
};

struct BatchFile {
    std::vector<BatchRouter> routers;
    // Why the file was refused, naming it and the line ("FILE line 3: ..."),
    // or empty.
    std::string problem;
};

// `text` is the file's contents; `name` names it in the problem.
BatchFile ParseBatchFile(const std::string& text, const std::string& name);
// Reads and parses the file; a file that cannot be read is a problem too.
BatchFile ReadBatchFile(const std::string& path);

// What a batch passes to every router's run besides its own line.
struct BatchCommon {
    std::vector<std::string> options;  // before the operation word, e.g. --interface eth1
    std::string image;                 // "" for none: the run's package decides
};

// The arguments of one router's own run: fwupgrade --json [options]
// [--expect TEXT] put ADDRESS PASSWORD|null null [IMAGE].
std::vector<std::string> BatchRunArguments(const BatchRouter& router, const BatchCommon& common);

}  // namespace fw
