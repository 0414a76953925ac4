/*
 * Builds the inventory as one Qt JSON object and writes it compact with a closing newline. An
 * empty method, interface or expect becomes null rather than "". The counts name every status,
 * those with no router included.
 */
#include "app/inventory_json.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace fw {

namespace {

QString Q(const std::string& s) {
    // Converted as UTF-8 with an explicit length, so the bytes are taken as they stand and not
    // stopped at a NUL.
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

QJsonValue OrNull(const std::string& s) {
    return s.empty() ? QJsonValue() : QJsonValue(Q(s));
}

}  // namespace

std::string InventoryJson(const Inventory& inventory) {
    QJsonArray routers;
    for (const InventoryRouter& r : inventory.routers) {
        QJsonArray images;
        for (const std::string& name : r.images) images.append(Q(name));
        routers.append(QJsonObject{{"address", Q(r.address)},
                                   {"module", Q(r.module)},
                                   {"description", Q(r.description)},
                                   {"kind", Q(r.kind)},
                                   {"status", InventoryStatusName(r.status)},
                                   {"method", OrNull(r.method)},
                                   {"images", images}});
    }
    QJsonObject counts;
    for (InventoryStatus s : kInventoryStatuses)
        counts.insert(InventoryStatusName(s), inventory.count(s));
    // The time is takenAtMs turned into UTC ISO 8601 with milliseconds, and elapsedMs stays a
    // number of milliseconds.
    const QJsonObject document{
        {"type", "inventory"},
        {"version", Q(inventory.version)},
        {"time",
         QDateTime::fromMSecsSinceEpoch(inventory.takenAtMs).toUTC().toString(Qt::ISODateWithMs)},
        {"target", Q(inventory.target)},
        {"interface", OrNull(inventory.interface)},
        {"expect", OrNull(inventory.expect)},
        {"elapsedMs", static_cast<qint64>(inventory.elapsedMs)},
        {"routers", routers},
        {"counts", counts}};
    // The compact form keeps the document on one line, and the newline ends it as a JSON Lines
    // record.
    return QJsonDocument(document).toJson(QJsonDocument::Compact).toStdString() + "\n";
}

}  // namespace fw
