/*
 * Builds the one JSON "result" object that describes a finished run, from its RunOutcome, and
 * writes it out as a single compact line. Each helper turns one record into JSON. An absent part
 * becomes null, not an object of empty fields, so a reader can tell "none" from "empty".
 * ResultObject puts the parts together, and its advice comes from OutcomeAdvice: what the outcome
 * carries, or the generic advice.
 */
#include "engine/outcome_json.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

#include "engine/advice.h"

namespace fw {

namespace {

// The explicit length makes every byte of the string count as UTF-8 (a zero byte included), not
// only those up to the first zero.
QString Q(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

QJsonValue RouterObject(const RouterRecord& r) {
    // A router with no address becomes null. This is how ResultObject writes a run that never had
    // a router.
    if (r.address.empty()) return QJsonValue::Null;
    return QJsonObject{{"address", Q(r.address)},
                       {"module", Q(r.module)},
                       {"description", Q(r.description)},
                       {"kind", Q(r.kind)}};
}

QJsonArray Images(const std::vector<ImageRecord>& images) {
    QJsonArray out;
    for (const ImageRecord& i : images)
        out.append(QJsonObject{{"name", Q(i.name)},
                               {"bytes", static_cast<qint64>(i.bytes)},
                               {"sha256", Q(i.sha256)},
                               {"sections", Q(i.sections)},
                               {"verified", i.verified}});
    return out;
}

QJsonValue RomObject(const RomRecord& r) {
    return QJsonObject{{"start", static_cast<qint64>(r.start)},
                       {"length", static_cast<qint64>(r.length)},
                       {"file", Q(r.file)},
                       {"bytes", static_cast<qint64>(r.bytes)},
                       {"sha256", Q(r.sha256)},
                       {"partialKept", r.partialKept}};
}

QJsonValue Rom(const RunOutcome& o) {
    // Null unless o.rom is set, so romRecord is never read for a run without it.
    return o.rom ? RomObject(o.romRecord) : QJsonValue::Null;
}

QJsonValue Plan(const std::optional<RunPlan>& plan) {
    // No plan gives null. Its bytes come from plan->bytes(), not from a stored field.
    if (!plan) return QJsonValue::Null;
    return QJsonObject{{"method", Q(plan->method)},
                       {"router", Q(plan->router)},
                       {"bytes", static_cast<qint64>(plan->bytes())},
                       {"images", Images(plan->images)}};
}

// The wait for the router after the upgrade, when there was one.
QJsonValue Confirmation(const ConfirmRecord& c) {
    // Null when no wait was asked for, whatever the other fields hold.
    if (!c.asked) return QJsonValue::Null;
    return QJsonObject{{"kind", Q(c.kind)},
                       {"afterMs", static_cast<qint64>(c.afterMs)},
                       {"looks", c.looks},
                       {"module", Q(c.module)},
                       {"description", Q(c.description)},
                       {"expect", Q(c.expect)}};
}

QJsonArray Strings(const std::vector<std::string>& list) {
    QJsonArray out;
    for (const std::string& s : list) out.append(Q(s));
    return out;
}

QJsonArray Phases(const std::vector<PhaseSpan>& phases) {
    QJsonArray out;
    for (const PhaseSpan& p : phases)
        out.append(QJsonObject{{"name", Q(p.phase)}, {"ms", static_cast<qint64>(p.ms)}});
    return out;
}

QJsonArray Routers(const std::vector<RouterRecord>& routers) {
    QJsonArray out;
    for (const RouterRecord& r : routers) out.append(RouterObject(r));
    return out;
}

QJsonArray Advice(const std::vector<AdviceNote>& notes) {
    QJsonArray out;
    for (const AdviceNote& n : notes) out.append(QJsonObject{{"id", Q(n.id)}, {"text", Q(n.text)}});
    return out;
}

}  // namespace

QJsonObject ResultObject(const RunOutcome& o, const std::string& programVersion) {
    // This is a copy, so the fallback below leaves `o` as it was. With routerInfo.address empty
    // and o.router set, the object carries o.router's address and empty other fields. With both
    // empty it is null.
    RouterRecord router = o.routerInfo;
    if (router.address.empty()) router.address = o.router;
    const std::string_view kind = OutcomeKindName(o.kind);
    // Empty strings for method and keyId become null. bytesSent is 0 whenever o.rom is set,
    // whatever o.bytes holds.
    return QJsonObject{
        {"type", "result"},
        {"version", Q(programVersion)},
        {"time", Q(o.endedAt)},
        {"operation", OperationName(o.operation)},
        {"router", RouterObject(router)},
        {"method", o.method.empty() ? QJsonValue(QJsonValue::Null) : QJsonValue(Q(o.method))},
        {"methodsTried", Strings(o.methodsTried)},
        {"images", Images(o.imageRecords)},
        {"bytesSent", o.rom ? qint64{0} : static_cast<qint64>(o.bytes)},
        {"verdict", Q(o.verdict)},
        {"rom", Rom(o)},
        {"plan", Plan(o.plan)},
        {"backup", o.backup ? RomObject(*o.backup) : QJsonValue::Null},
        {"confirmation", Confirmation(o.confirmation)},
        {"outcome", QJsonObject{{"kind", Q(std::string(kind))}, {"reason", Q(o.reason)}}},
        {"phases", Phases(o.phases)},
        {"routersFound", Routers(o.routersFound)},
        {"advice", Advice(OutcomeAdvice(o))},
        {"exitStatus", o.exitStatus},
        {"signature",
         QJsonObject{{"status", Q(o.signatureStatus)},
                     {"keyId", o.signatureKeyId.empty() ? QJsonValue(QJsonValue::Null)
                                                        : QJsonValue(Q(o.signatureKeyId))}}},
    };
}

std::string CompactLine(const QJsonObject& object) {
    // Compact JSON has no line breaks (breaks inside strings are escaped), so each result is
    // exactly one line.
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

std::string UtcNowIso8601() {
    // UTC with milliseconds, in ISO 8601 form ending in "Z".
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
}

}  // namespace fw
