// What to do next after a failed run: every way a run can fail maps to a
// stable advice id and a few words for the technician at the bench. A
// package may carry its publisher's own words for an id, for its routers.
// Pure code: no Qt, no I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/run_outcome.h"

namespace fw {

// The attribute word of a package record holding advice. No bit of it is
// one the upload selection knows: readers without advice extract the record,
// log its attribute as unknown and never send it.
inline constexpr uint16_t ATTR_ADVICE = 0x4000;

struct AdviceEntry {
    std::string_view id;
    std::string_view text;
};

// Every id the program can give, with its generic words.
const std::vector<AdviceEntry>& AdviceTable();
bool IsAdviceId(std::string_view id);

// The ids for an outcome, the most useful first; none for a run that went
// well (success, checked, confirmed).
std::vector<std::string> AdviceIds(const RunOutcome& o);

// A package's own words for one id: for the routers whose ROM ID begins
// `romId` (matched as images are), or for every router when it is "".
struct PackageAdvice {
    std::string id;
    std::string romId;
    std::string text;
};

// The advice for an outcome: the package's words where one of its records
// matches the id and the router's ROM ID, the generic words elsewhere. A
// record for the router's own ROM ID wins over one for every router.
std::vector<AdviceNote> AdviceFor(const RunOutcome& o, const std::vector<PackageAdvice>& own = {});

// What the outcome carries, or the generic advice when it carries none.
std::vector<AdviceNote> OutcomeAdvice(const RunOutcome& o);

// The data of an advice record, and back. Parsing refuses an unknown id or
// an empty text, and joins the text's lines into one.
std::string FormatPackageAdvice(const PackageAdvice& advice);
std::optional<PackageAdvice> ParsePackageAdvice(std::string_view data, std::string* why);

}  // namespace fw
