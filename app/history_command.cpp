/*
 * Reads the run history from the path the environment gives, filtered by router. Each row is
 * printed either as its stored result text (JSON) or as aligned columns. A failed read prints the
 * reason to stderr and returns 2.
 */
#include "app/history_command.h"

#include <cstdio>

#include "engine/run_history.h"

namespace fw {

int ShowHistory(const LeadingOptions& options) {
    const std::string path = HistoryPathFromEnvironment();
    std::vector<HistoryRow> rows;
    std::string why;
    if (!ReadHistory(path, options.router, &rows, &why)) {
        std::fprintf(stderr, "fwupgrade: cannot read the history: %s\n", why.c_str());
        return 2;
    }
    for (const HistoryRow& row : rows) {
        if (options.json)
            std::printf("%s\n", row.result.c_str());
        else
            std::printf("%s  %-15s  %-7s  %-16s  exit %d\n", row.time.c_str(), row.router.c_str(),
                        row.operation.c_str(), row.kind.c_str(), row.exitStatus);
    }
    return 0;
}

}  // namespace fw
