// --station: a bench that flashes every router brought to it. It searches
// for routers in recovery mode every few seconds and runs each new one, one
// after another, as a run of its own: this program again, as
// "--json put ADDRESS ...", so each router gets every check, its result and
// its line in the history exactly as a single run would. One line per router
// and the running count go to standard error; a signal (SIGINT, SIGTERM)
// stops the station, lets a run under way end (cancelled) and ends with the
// station's result. With a display, a window shows the count and the last
// routers' outcomes, and Stop.
#pragma once

#include <string>
#include <vector>

namespace fw {

class Automation;
class JsonLines;
struct LeadingOptions;

// `args`: the command line after the program name. Returns the exit
// status: 0 when no router failed, else 1.
int RunStation(const LeadingOptions& options, const std::vector<std::string>& args,
               Automation& automation, JsonLines* json, const std::string& programVersion);

}  // namespace fw
