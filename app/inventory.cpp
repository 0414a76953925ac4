/*
 * Judges each row of a device search against the package's table, and renders the judged list
 * three ways. JudgeAll runs JudgeRouter over every row and sorts the results by numeric IPv4
 * address. JudgeRouter chooses a status from three things: the row's status code, the images the
 * upload selection would send for its module, and whether the answered description contains the
 * expected text. InventoryText, InventoryCsv and InventoryPrometheus only read the finished
 * Inventory. They use InventoryStatusName for their status words and Inventory::count for their
 * totals.
 */
#include "app/inventory.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>

#include "app/select_rule.h"
#include "discovery/device_list.h"
#include "package/package_format.h"
#include "package/upload_selection.h"
#include "platform/automation.h"

namespace fw {

// These words are what the CSV, JSON and metrics outputs carry, so renaming one changes every
// rendering and every metrics label.
const char* InventoryStatusName(InventoryStatus status) {
    switch (status) {
        case InventoryStatus::UpToDate:
            return "up_to_date";
        case InventoryStatus::NeedsUpgrade:
            return "needs_upgrade";
        case InventoryStatus::NoImage:
            return "no_image";
        case InventoryStatus::InRecovery:
            return "in_recovery";
        case InventoryStatus::NotAnswering:
            return "not_answering";
    }
    // Reached only for a value outside the enumeration, which then reads as no_image.
    return "no_image";
}

namespace {

// A row with one of these statuses is judged NotAnswering at once, before any method or image is
// looked at.
bool Unreachable(int32_t status) {
    switch (status) {
        case kStatusCrashUnreachable:
        case kStatusNormalUnreachable:
        case kStatusDefaultUnreachable:
        case -4:
        case -5:
        case -6:
            return true;
        default:
            return false;
    }
}

// A row with one of these statuses takes the TFTP selection and is judged InRecovery whatever
// images are found.
bool Crash(int32_t status) {
    return status == kStatusCrash || status == -1;
}

// The name the package stores the image under: the extracted file's name
// without the ".tmp" that extraction adds.
std::string RecordName(const PackageEntry& entry) {
    // Example: a path ending in "/fw.bin.tmp" gives "fw.bin.tmp", then the candidate "fw.bin". The
    // candidate is kept only if ExtractedName("fw.bin", attribute) gives back "fw.bin.tmp", so the
    // suffix is dropped only when extraction would have added it for this entry's attribute.
    const size_t slash = entry.Path.rfind('/');
    std::string name = slash == std::string::npos ? entry.Path : entry.Path.substr(slash + 1);
    // A name without ".tmp" already is the stored name.
    if (!name.ends_with(".tmp")) return name;
    const std::string stored = name.substr(0, name.size() - 4);
    return ExtractedName(stored, entry.Attribute) == name ? stored : name;
}

}  // namespace

// The address, module, description and kind are copied as they are. The status is then decided in
// this order: not answering, in recovery, no image, up to date, needs upgrade.
InventoryRouter JudgeRouter(const DeviceEntry& row, const PackageTable& package,
                            const std::string& expect) {
    InventoryRouter r;
    r.address = row.Address;
    r.module = row.Module;
    r.description = row.Description;
    r.kind = DeviceKindText(row.Status);
    if (Unreachable(row.Status)) {
        // An upgrade stops at its echo: nothing more to say of this one.
        r.status = InventoryStatus::NotAnswering;
        return r;
    }
    // The method the window would start with for this row; a duplicate
    // address gets none there, and none here.
    const uint16_t method = SelectFor(row.Status, 1, 0, false, false).method;
    // The codes 1, 2 and 3 become TFTP, HTTP and FTP. Any other code, including the none given to
    // a duplicate address, leaves method empty, and the text table then shows "-".
    r.method = method == 1 ? "TFTP" : method == 2 ? "HTTP" : method == 3 ? "FTP" : "";
    // The router's ROM ID picks its images, as in an upgrade; a boot loader
    // takes only what is enabled for TFTP.
    const SelectionMethod& rule = Crash(row.Status) ? kTftpSelection
                                  : method == 3     ? kFtpSelection
                                                    : kHttpSelection;
    // RowsToSend yields indices into package.Entries in sending order, so images keeps the order
    // an upgrade would use.
    for (const int32_t i : RowsToSend(rule, package, row.Module))
        r.images.push_back(RecordName(package.Entries[static_cast<size_t>(i)]));
    // Recovery is checked before the image list: a boot-loader row is InRecovery even when the
    // package has nothing for it.
    if (Crash(row.Status))
        r.status = InventoryStatus::InRecovery;
    else if (r.images.empty())
        // Whatever it answers: this package has nothing that concerns it.
        r.status = InventoryStatus::NoImage;
    else if (!expect.empty() && row.Description.find(expect) != std::string::npos)
        r.status = InventoryStatus::UpToDate;
    else
        r.status = InventoryStatus::NeedsUpgrade;
    return r;
}

// A linear scan per call; each renderer calls it once per status.
int Inventory::count(InventoryStatus status) const {
    return static_cast<int>(std::count_if(routers.begin(), routers.end(),
                                          [status](const auto& r) { return r.status == status; }));
}

std::vector<InventoryRouter> JudgeAll(const DeviceTable& found, const PackageTable& package,
                                      const std::string& expect) {
    std::vector<InventoryRouter> out;
    out.reserve(static_cast<size_t>(found.DeviceCount));
    for (int i = 0; i < found.DeviceCount; ++i)
        out.push_back(JudgeRouter(found.row(i), package, expect));
    // Replies arrive in any order: the lists of two runs compare line by line.
    auto number = [](const std::string& address) {
        in_addr a{};
        return inet_pton(AF_INET, address.c_str(), &a) == 1 ? ntohl(a.s_addr) : 0xFFFFFFFFu;
    };
    // stable_sort keeps search order among equal keys, so rows sharing an address, and unparsable
    // ones, stay in the order found.
    std::stable_sort(out.begin(), out.end(), [&](const auto& a, const auto& b) {
        return number(a.address) < number(b.address);
    });
    return out;
}

namespace {

// The separator goes only between items, so an empty list gives "".
std::string Join(const std::vector<std::string>& items, const char* between) {
    std::string out;
    for (const std::string& item : items) out += (out.empty() ? "" : between) + item;
    return out;
}

// Example: three routers, two needing an upgrade and one silent, give "3 routers: 2 needs_upgrade,
// 1 not_answering". Statuses with no router are left out, and an empty inventory gives "0
// routers".
std::string CountLine(const Inventory& inventory) {
    const size_t n = inventory.routers.size();
    std::string line = std::to_string(n) + (n == 1 ? " router" : " routers");
    std::string parts;
    for (InventoryStatus s : kInventoryStatuses)
        if (const int c = inventory.count(s))
            parts += (parts.empty() ? "" : ", ") + std::to_string(c) + " " + InventoryStatusName(s);
    return line + (parts.empty() ? "" : ": " + parts) + "\n";
}

std::string Padded(const std::string& text, size_t width) {
    // Pads to width plus two spaces. A text at or over the width still gets two spaces, so columns
    // never touch.
    return text.size() >= width ? text + "  " : text + std::string(width + 2 - text.size(), ' ');
}

}  // namespace

std::string InventoryText(const Inventory& inventory) {
    // The header is one of the lines measured, so a column is never narrower than its title.
    const std::vector<std::string> header{"ADDRESS", "STATUS", "MODULE", "METHOD", "DESCRIPTION"};
    std::vector<std::vector<std::string>> lines{header};
    for (const InventoryRouter& r : inventory.routers)
        lines.push_back({r.address, InventoryStatusName(r.status), Automation::OneLine(r.module),
                         r.method.empty() ? "-" : r.method, Automation::OneLine(r.description)});
    std::vector<size_t> width(header.size(), 0);
    for (const auto& line : lines)
        for (size_t i = 0; i < line.size(); ++i) width[i] = std::max(width[i], line[i].size());
    std::string out;
    for (const auto& line : lines) {
        std::string text;
        // Every column but the last is padded, and the description ends the line, so lines carry
        // no trailing spaces.
        for (size_t i = 0; i + 1 < line.size(); ++i) text += Padded(line[i], width[i]);
        out += text + line.back() + "\n";
    }
    return out + CountLine(inventory);
}

namespace {

// Example: a"b,c becomes "a""b,c". A field with no comma, quote, CR or LF is written as it is.
std::string CsvField(const std::string& field) {
    if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
    std::string out = "\"";
    for (char c : field) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

}  // namespace

std::string InventoryCsv(const Inventory& inventory) {
    // Lines end in CRLF, as RFC 4180 has it. The header's column order must match the order of
    // `fields` below.
    std::string out = "address,module,description,kind,status,method,images\r\n";
    for (const InventoryRouter& r : inventory.routers) {
        const std::vector<std::string> fields{
            r.address, r.module,           r.description, r.kind, InventoryStatusName(r.status),
            r.method,  Join(r.images, ";")};
        std::string line;
        for (const std::string& f : fields) line += (line.empty() ? "" : ",") + CsvField(f);
        out += line + "\r\n";
    }
    return out;
}

namespace {

// A label value in the text format: backslash, quote and line break escaped.
std::string LabelValue(const std::string& text) {
    // Example: the text a"b becomes a\"b, and a line break becomes the two characters \n.
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// Example: 1234 ms gives "1.234", and 5 ms gives "0.005".
std::string Seconds(int64_t ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(ms / 1000),
                  static_cast<long long>(ms % 1000));
    return text;
}

}  // namespace

std::string InventoryPrometheus(const Inventory& inventory) {
    std::string out;
    // Every family gets its HELP and TYPE lines before its samples, and all of them are gauges.
    auto family = [&out](const char* name, const char* help) {
        out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " gauge\n";
    };
    family("fwupgrade_inventory_router_status",
           "Each router found against the package: 1 for the status it has, 0 for the others.");
    // Two routers that share an address and a module (the search lists
    // both) would repeat a series, which a collector refuses: the first
    // one stands.
    std::vector<std::string> seen;
    for (const InventoryRouter& r : inventory.routers) {
        const std::string labels = "address=\"" + LabelValue(r.address) + "\",module=\"" +
                                   LabelValue(r.module) + "\",kind=\"" + LabelValue(r.kind) + "\"";
        // The key is the whole label string, so a router is skipped only when its address, module
        // and kind all repeat an earlier one.
        if (std::find(seen.begin(), seen.end(), labels) != seen.end()) continue;
        seen.push_back(labels);
        // Five series per router, exactly one of them 1.
        for (InventoryStatus s : kInventoryStatuses)
            out += "fwupgrade_inventory_router_status{" + labels + ",status=\"" +
                   InventoryStatusName(s) + "\"} " + (r.status == s ? "1" : "0") + "\n";
    }
    family("fwupgrade_inventory_router_info",
           "Each router found, with the description it answered with (always 1).");
    // The check runs again with the description in the key. Two routers with one address and
    // module but different descriptions therefore both appear here, though only the first appeared
    // in the status family.
    seen.clear();
    for (const InventoryRouter& r : inventory.routers) {
        const std::string labels = "address=\"" + LabelValue(r.address) + "\",module=\"" +
                                   LabelValue(r.module) + "\",kind=\"" + LabelValue(r.kind) +
                                   "\",description=\"" + LabelValue(r.description) + "\"";
        if (std::find(seen.begin(), seen.end(), labels) != seen.end()) continue;
        seen.push_back(labels);
        out += "fwupgrade_inventory_router_info{" + labels + "} 1\n";
    }
    family("fwupgrade_inventory_routers", "Routers found, by status.");
    // The totals count every router, including those skipped above as repeats, so they can add up
    // to more than the per-router series.
    for (InventoryStatus s : kInventoryStatuses)
        out += std::string("fwupgrade_inventory_routers{status=\"") + InventoryStatusName(s) +
               "\"} " + std::to_string(inventory.count(s)) + "\n";
    family("fwupgrade_inventory_timestamp_seconds", "When the inventory was taken (Unix time).");
    // takenAtMs is wall-clock time; elapsedMs is measured on a steady clock by the caller.
    out += "fwupgrade_inventory_timestamp_seconds " + Seconds(inventory.takenAtMs) + "\n";
    family("fwupgrade_inventory_duration_seconds", "How long the search took.");
    out += "fwupgrade_inventory_duration_seconds " + Seconds(inventory.elapsedMs) + "\n";
    return out;
}

}  // namespace fw
