// fwupgrade --inventory: every router a search finds, judged against the
// package this program carries, without sending an image or logging in.
// Pure code: the judgement of one router and the plain renderings (a table
// for people, CSV, node_exporter's text format). The JSON form is in
// app/inventory_json.h, the search in app/inventory_command.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "discovery/device_table.h"
#include "package/package_table.h"

namespace fw {

// What --inventory was asked: the description new firmware answers with,
// and the one router to look at ("" for a broadcast search).
struct InventoryRequest {
    std::string expect;
    std::string address;
};

enum class InventoryStatus {
    UpToDate,      // answers with the expected description
    NeedsUpgrade,  // the package has images for it, and it does not answer as expected
    NoImage,       // the package has nothing this router would take
    InRecovery,    // its boot loader answered: only a recovery upload helps
    NotAnswering,  // found by the search, silent to the echo
};
inline constexpr InventoryStatus kInventoryStatuses[] = {
    InventoryStatus::UpToDate, InventoryStatus::NeedsUpgrade, InventoryStatus::NoImage,
    InventoryStatus::InRecovery, InventoryStatus::NotAnswering};

// "up_to_date", "needs_upgrade", "no_image", "in_recovery", "not_answering".
const char* InventoryStatusName(InventoryStatus status);

struct InventoryRouter {
    std::string address;
    std::string module;  // the ROM ID it answered with
    std::string description;
    std::string kind;  // as the device list words it ("normal", "crash", ...)
    InventoryStatus status = InventoryStatus::NoImage;
    // The method an upgrade would start with ("TFTP", "HTTP", "FTP"; the
    // login may still turn HTTP into FTP), "" for a router that cannot be
    // upgraded as it answers now.
    std::string method;
    std::vector<std::string> images;  // file names that method would send, in order
};

// One search row against the package's table. `expect` "" matches no
// description: without it every router the package has images for needs
// them.
InventoryRouter JudgeRouter(const DeviceEntry& row, const PackageTable& package,
                            const std::string& expect);

struct Inventory {
    std::string version;  // the program's
    std::string target;   // the search's target ("255.255.255.255" or an address)
    std::string interface;
    std::string expect;
    int64_t takenAtMs = 0;  // wall clock, milliseconds since 1970
    int64_t elapsedMs = 0;
    std::vector<InventoryRouter> routers;  // by address, then in the order found

    int count(InventoryStatus status) const;
};

// Every row of a search, judged and ordered by address (numerically).
std::vector<InventoryRouter> JudgeAll(const DeviceTable& found, const PackageTable& package,
                                      const std::string& expect);

// A table for people: a header, one line per router, a count line.
std::string InventoryText(const Inventory& inventory);
// A header and one line per router (RFC 4180: fields with a comma, a quote
// or a line break are quoted). Images are separated by ';'.
std::string InventoryCsv(const Inventory& inventory);
// Prometheus text exposition for node_exporter's textfile collector: per
// router one series per status (1 for the one it has), the count by status,
// when it was taken and how long it took.
std::string InventoryPrometheus(const Inventory& inventory);

}  // namespace fw
