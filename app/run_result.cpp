/*
 * Builds the program's single end-of-run RunOutcome and publishes it. FinalOutcome starts from the
 * run's own outcome and explains a run that never reached Finished. It then hashes a saved ROM
 * file, names the operation from the command line, and adds the listed routers, advice and
 * integrity facts before stamping the exit status and end time. StartupFailure builds the same
 * kind of record for a program that ended before its window ran. PublishResult writes the record
 * and adds it to the history only when the run reached a router.
 */
#include "app/run_result.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cstdio>

#include "app/command_line.h"
#include "app/session.h"
#include "app/window_start.h"
#include "discovery/device_list.h"
#include "discovery/interface_hint.h"
#include "discovery/router_search.h"
#include "engine/advice.h"
#include "engine/outcome_details.h"
#include "engine/outcome_json.h"
#include "engine/run_history.h"
#include "engine/run_plan.h"
#include "platform/network_interfaces.h"
#include "platform/qt/json_lines.h"

namespace fw {

namespace {

RouterRecord RouterOf(const DeviceEntry& row) {
    // The device-list status goes into the record as DeviceKindText's text, not as its number.
    return {row.Address, row.Module, row.Description, DeviceKindText(row.Status)};
}

// What the search listed, and the record of the router the run was for.
void AddRouters(Session& form, RunOutcome& o) {
    RouterSearch* search = form.search();
    // An outcome that names no router takes the address from the window's router box, so AddAdvice
    // below always has one to check.
    if (o.router.empty()) o.router = form.routerAddress();
    o.routerInfo.address = o.router;
    // Without a search only the address is recorded, and routersFound stays empty.
    if (!search) return;
    for (int i = 0; i < search->devices.DeviceCount; ++i) {
        const DeviceEntry& row = search->devices.row(i);
        o.routersFound.push_back(RouterOf(row));
        // Every row is listed. A matching row replaces routerInfo only while it still has no
        // module, so a later duplicate of the address cannot override a row that named its module.
        if (row.Address == o.router && o.routerInfo.module.empty()) o.routerInfo = RouterOf(row);
    }
}

// A run that did not end by itself: why.
void EndUnfinished(Session& form, bool interrupted, RunOutcome& o) {
    o.ok = false;
    // Taken in order: a signal outranks a refused command line, which outranks a missing image. A
    // requested run that got this far without finishing is put down to having no router.
    if (interrupted) {
        o.kind = OutcomeKind::Cancelled;
        o.reason = "interrupted by a signal";
    } else if (!form.start().RefusedReason.empty()) {
        o.kind = OutcomeKind::RefusedInput;
        o.reason = "command line refused: " + form.start().RefusedReason;
    } else if (form.run().requested() && !form.start().NoImageReason.empty() &&
               form.run().settings.HaveFiles == 0) {
        // Only when the run was requested and the package brought no images (HaveFiles 0); a
        // package with images skips this reason.
        o.kind = OutcomeKind::RefusedInput;
        o.reason = form.start().NoImageReason;
    } else if (form.run().requested()) {
        o.kind = OutcomeKind::RouterNotFound;
        o.reason = "no router to run for";
    } else {
        // Nothing was interrupted, refused or requested: a search alone counts as success, and
        // reports its router count (zero without a search).
        o.ok = true;
        o.kind = OutcomeKind::Success;
        const int found = form.search() ? form.search()->devices.DeviceCount : 0;
        o.reason = "nothing asked; " + DeviceCountText(found);
    }
}

// As the search's own hint: another interface up that the search did not use.
bool OtherInterfaces(const std::string& router) {
    in_addr parsed{};
    // Anything inet_pton does not parse as an IPv4 address gives false without looking at the
    // interfaces.
    if (inet_pton(AF_INET, router.c_str(), &parsed) != 1) return false;
    return !NoRouterHint(InterfaceTowards(router), ListNetworkInterfaces()).empty();
}

}  // namespace

void AddAdvice(Session& form, RunOutcome& o) {
    // The interface check is made only when no router was found, since only that advice uses it.
    if (o.kind == OutcomeKind::RouterNotFound) o.otherInterfaces = OtherInterfaces(o.router);
    if (RouterSearch* search = form.search()) o.echoRefused = !search->echo().EchoAllowed();
    // Advice is derived last so that it sees otherInterfaces and echoRefused as just set.
    o.advice = AdviceFor(o, form.start().AdviceRecords);
}

Operation OperationOf(const std::vector<std::string>& commandLine, Operation otherwise) {
    // Our options (TFTP, --confirm) come before the operation word.
    const size_t at = PositionalStart(commandLine);
    // The operation word needs three more positional arguments after it. With PositionalStart at
    // 1, the line needs at least 5 words; "put" followed by only two more keeps the fallback.
    if (commandLine.size() < at + 4) return otherwise;
    const char* word = commandLine[at].c_str();
    // Compared case-insensitively, so "PUT" and "Put" also count.
    if (strcasecmp(word, "put") == 0) return Operation::Put;
    if (strcasecmp(word, "set") == 0) return Operation::Set;
    if (strcasecmp(word, "get") == 0) return Operation::Get;
    return otherwise;
}

RunOutcome FinalOutcome(Session& form, const std::vector<std::string>& commandLine,
                        bool interrupted, int exitStatus) {
    UpgradeRun& run = form.run();
    RunOutcome o = run.outcome();
    // Only an unfinished run has its kind and reason rewritten; a finished one keeps its own.
    if (run.phase() != RunPhase::Finished) EndUnfinished(form, interrupted, o);
    // Having tried any method counts as reaching the router, which decides whether the history
    // gets this run.
    o.reachedRouter = o.reachedRouter || !o.methodsTried.empty();
    // The digest of the ROM file saved.
    if (o.rom && o.ok && o.romRecord.sha256.empty() && !o.romRecord.file.empty())
        o.romRecord.sha256 = FileSha256(o.romRecord.file);
    // The fallback when the command line names no operation: a ROM download is Get, a requested
    // run Upgrade, anything else Search.
    const Operation otherwise = o.rom             ? Operation::Get
                                : run.requested() ? Operation::Upgrade
                                                  : Operation::Search;
    o.operation = OperationOf(commandLine, otherwise);
    // Router data is added before the advice, because AddAdvice reads o.router, which AddRouters
    // may fill in from the window.
    AddRouters(form, o);
    AddAdvice(form, o);
    form.start().describeIntegrity(o);
    o.exitStatus = exitStatus;
    o.endedAt = UtcNowIso8601();
    return o;
}

RunOutcome StartupFailure(const std::vector<std::string>& commandLine, const std::string& reason) {
    RunOutcome o;
    o.operation = OperationOf(commandLine, Operation::Search);
    o.kind = OutcomeKind::LocalError;
    o.reason = reason;
    // Fixed exit status 2. reachedRouter stays false, so PublishResult never adds a start-up
    // failure to the history.
    o.exitStatus = 2;
    o.endedAt = UtcNowIso8601();
    return o;
}

void PublishResult(const RunOutcome& outcome, JsonLines* json, const std::string& programVersion) {
    const QJsonObject result = ResultObject(outcome, programVersion);
    // The result object is built every time, because the history line below is made from it even
    // when there is no JSON sink.
    if (json) json->result(result);
    // A dry run's plan is its answer: on standard output unless that is
    // kept for JSON Lines.
    if (!json && outcome.plan)
        for (const std::string& line : PlanLines(*outcome.plan)) std::printf("%s\n", line.c_str());
    // Runs that never reached a router are not recorded in the history.
    if (!outcome.reachedRouter) return;
    std::string why, repaired;
    // A failed append is reported once; a repair message is printed whether or not the append
    // succeeded.
    if (!AppendHistory(HistoryPathFromEnvironment(), outcome, CompactLine(result), &why, &repaired))
        std::fprintf(stderr, "fwupgrade: this run is not in the history: %s\n", why.c_str());
    if (!repaired.empty()) std::fprintf(stderr, "fwupgrade: %s\n", repaired.c_str());
}

}  // namespace fw
