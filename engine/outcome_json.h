// A run's outcome as the machine-readable result object: the last line of a
// --json run and what the history keeps. docs/fwupgrade-result.schema.json
// describes it; no password is ever part of it.
#pragma once

#include <QJsonObject>
#include <string>

#include "engine/run_outcome.h"

namespace fw {

QJsonObject ResultObject(const RunOutcome& outcome, const std::string& programVersion);
// One JSON Lines line, compact, without its line break.
std::string CompactLine(const QJsonObject& object);
// The UTC time now as ISO 8601 with milliseconds ("2026-12-13T08:30:00.123Z").
std::string UtcNowIso8601();

}  // namespace fw
