// The history of runs: every run that reached a router appends its result
// object to a SQLite database, by default
// $XDG_STATE_HOME/fwupgrade/history.sqlite (~/.local/state/... without it).
// Several runs on one relay host may end at the same moment: the database
// is in WAL mode and each writer waits its turn (busy time-out) rather than
// losing its record; a file that is no database is moved aside rather than
// refusing every later run.
#pragma once

#include <string>
#include <vector>

#include "engine/run_outcome.h"

namespace fw {

struct HistoryRow {
    std::string time;
    std::string router;
    std::string operation;
    std::string kind;
    int exitStatus = 0;
    std::string result;  // the result object, one JSON line
};

// The database's path from the environment (XDG_STATE_HOME, HOME).
std::string HistoryPathFromEnvironment();

// Appends one run; false with the reason in `why` when it cannot. A file
// at `path` that is no database (or a damaged one) is moved aside to
// "<path>.corrupt-<time>" and a new history started; `repaired` then says
// so in one sentence.
bool AppendHistory(const std::string& path, const RunOutcome& outcome,
                   const std::string& resultLine, std::string* why,
                   std::string* repaired = nullptr);

// Every run recorded, oldest first; only those with `router` when it is
// not empty. A database that does not exist yet holds no runs.
bool ReadHistory(const std::string& path, const std::string& router, std::vector<HistoryRow>* rows,
                 std::string* why);

}  // namespace fw
