// The program's one result: what the run (or the start-up, or the search
// alone) ended with, completed with what only the end of the program knows,
// written as the last line of a --json run and added to the history when
// the run reached a router. The program calls these once, as it ends.
#pragma once

#include <string>
#include <vector>

#include "engine/run_outcome.h"

namespace fw {

class Automation;
class JsonLines;
class Session;

// The operation the positional command line asks for, if it asks for one.
Operation OperationOf(const std::vector<std::string>& commandLine, Operation otherwise);

// After the window's loop. `interrupted`: a signal ended the program.
RunOutcome FinalOutcome(Session& form, const std::vector<std::string>& commandLine,
                        bool interrupted, int exitStatus);

// The facts of the machine and the package that the advice needs, and the
// advice itself, with the package's own words where it has them for this
// router. FinalOutcome calls it; the window calls it as a run ends.
void AddAdvice(Session& form, RunOutcome& o);

// A program that ends before its window runs (the package or the temporary
// folder): a local error, with the start-up's exit status.
RunOutcome StartupFailure(const std::vector<std::string>& commandLine, const std::string& reason);

// Writes the result (when `json` is set; without it a dry run's plan goes to
// standard output) and adds it to the history when the run reached a
// router; a history that cannot be written is said once on standard error.
void PublishResult(const RunOutcome& outcome, JsonLines* json, const std::string& programVersion);

}  // namespace fw
