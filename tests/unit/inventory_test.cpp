// The inventory: each search row against a package, the command lines it
// takes, and its renderings.
#include "app/inventory.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <sstream>

#include "app/command_line.h"
#include "app/input_check.h"
#include "app/inventory_json.h"
#include "package/package_format.h"

namespace fw {
namespace {

// The attribute set that, in the cases below, lets an image go out both by a web upload and by a
// recovery upload over TFTP.
constexpr uint16_t kBoth = ATTR_UPGRADE | ATTR_NORMAL_CHECK | ATTR_TFTP_CHECK;

// A package of one ROM-ID image for ZEPH0001 (web and recovery), one for
// OLDY only over TFTP, and a message file (never an image).
PackageTable ModelPackage() {
    PackageTable t;
    // A row with no attributes, which no case below ever lists among the images.
    t.add("/tmp/x/fwupgrade", 0, 0);
    // Although flagged for upgrade and the normal check, this message row never appears in any
    // judged image list.
    t.add("/tmp/x/notes.rtf", ATTR_MESSAGE | ATTR_UPGRADE | ATTR_NORMAL_CHECK, 1);
    // Extracted as the package's reader names it.
    t.add("/tmp/x/ZEPH0001.bin.tmp", kBoth | ATTR_ROMID_CHECK, 1);
    // Without the normal check this image is absent from a web upload: the OLDY row found by
    // discovery gets NoImage, while the crashed OLDY rows list it.
    t.add("/tmp/x/OLDY.bin", ATTR_UPGRADE | ATTR_TFTP_CHECK | ATTR_ROMID_CHECK, 1);
    return t;
}

// Each case judges one table row against a package and an --expect text, then checks the status,
// upload method and images, and that address, module and description pass through unchanged.
TEST(Inventory, JudgesEachRowAsAnUpgradeWouldSeeIt) {
    PackageTable withDefault = ModelPackage();
    // A default image added after the model's own, so the ordering rule in the cases can be
    // checked.
    withDefault.add("/tmp/x/any.bin", kBoth | ATTR_DEFAULT | ATTR_ROMID_CHECK | ATTR_KEEP_NAME, 1);
    const PackageTable empty;
    const PackageTable model = ModelPackage();
    const struct {
        DeviceEntry row;
        // Held by reference, so the case array must not outlive the tables above it.
        const PackageTable& package;
        std::string expect;
        InventoryStatus status;
        std::string method;
        // Worked rules from the cases: the module matches regardless of case (zeph0001) while the
        // description match against --expect is case-sensitive, so Office V2.0 still needs an
        // upgrade. Rows of status 0 and -1 are in recovery; 3, 4, 5, -4, -5 and -6 are not
        // answering with no method or images; 6 goes by FTP; -2 keeps its images but has no
        // method.
        std::vector<std::string> images;
    } cases[] = {
        {{1, "192.168.1.1", "ZEPH0001", "Office v1.0"},
         model,
         "v2",
         InventoryStatus::NeedsUpgrade,
         "HTTP",
         {"ZEPH0001.bin"}},
        {{1, "192.168.1.1", "zeph0001", "Office v2.0"},
         model,
         "v2",
         InventoryStatus::UpToDate,
         "HTTP",
         {"ZEPH0001.bin"}},
        // The description is compared as an upgrade's --expect compares it.
        {{1, "192.168.1.1", "ZEPH0001", "Office V2.0"},
         model,
         "v2",
         InventoryStatus::NeedsUpgrade,
         "HTTP",
         {"ZEPH0001.bin"}},
        // Without --expect no description is the expected one.
        {{1, "192.168.1.1", "ZEPH0001", "Office v2.0"},
         model,
         "",
         InventoryStatus::NeedsUpgrade,
         "HTTP",
         {"ZEPH0001.bin"}},
        // Another model: nothing here for it, whatever it answers.
        {{1, "192.168.1.5", "OTHER001", "Other v2.0"},
         model,
         "v2",
         InventoryStatus::NoImage,
         "HTTP",
         {}},
        // An image enabled only for TFTP is not one a web upload sends.
        {{1, "192.168.1.5", "OLDY", "Oldy v1"}, model, "v2", InventoryStatus::NoImage, "HTTP", {}},
        {{2, "192.168.0.1", "default IP", "unknown"},
         model,
         "v2",
         InventoryStatus::NoImage,
         "HTTP",
         {}},
        // A default image stands in for every model; a model's own comes first
        // and the default after it is skipped, as an upgrade sends them.
        {{2, "192.168.0.1", "default IP", "unknown"},
         withDefault,
         "v2",
         InventoryStatus::NeedsUpgrade,
         "HTTP",
         {"any.bin"}},
        {{1, "192.168.1.1", "ZEPH0001", "Office v1.0"},
         withDefault,
         "v2",
         InventoryStatus::NeedsUpgrade,
         "HTTP",
         {"ZEPH0001.bin"}},
        {{1, "192.168.1.1", "ZEPH0001", "Office v1.0"},
         empty,
         "v2",
         InventoryStatus::NoImage,
         "HTTP",
         {}},
        // Boot loaders: in recovery, with what a recovery upload would send.
        {{0, "192.168.1.3", "OLDY", "unknown"},
         model,
         "v2",
         InventoryStatus::InRecovery,
         "TFTP",
         {"OLDY.bin"}},
        {{0, "192.168.1.3", "$QuokkaZEPH0001", "unknown"},
         model,
         "",
         InventoryStatus::InRecovery,
         "TFTP",
         {}},
        {{-1, "192.168.1.3", "OLDY", "unknown"},
         model,
         "",
         InventoryStatus::InRecovery,
         "",
         {"OLDY.bin"}},
        // Silent to the echo, whatever found it.
        {{3, "192.168.1.3", "OLDY", "unknown"}, model, "", InventoryStatus::NotAnswering, "", {}},
        {{4, "192.168.1.4", "ZEPH0001", "Office v2.0"},
         model,
         "v2",
         InventoryStatus::NotAnswering,
         "",
         {}},
        {{5, "192.168.0.1", "default IP", "unknown"},
         withDefault,
         "",
         InventoryStatus::NotAnswering,
         "",
         {}},
        {{-4, "192.168.1.3", "OLDY", "unknown"}, model, "", InventoryStatus::NotAnswering, "", {}},
        {{-5, "192.168.1.4", "ZEPH0001", "x"}, model, "", InventoryStatus::NotAnswering, "", {}},
        {{-6, "192.168.0.1", "default IP", "unknown"},
         model,
         "",
         InventoryStatus::NotAnswering,
         "",
         {}},
        // A typed address that answers only the echo: an upgrade tries FTP.
        {{6, "192.168.1.9", "unknow module", ""},
         withDefault,
         "",
         InventoryStatus::NeedsUpgrade,
         "FTP",
         {"any.bin"}},
        // A second router at a listed address: the window has no method for it.
        {{-2, "192.168.1.5", "ZEPH0001", "Office v1.0"},
         model,
         "v2",
         InventoryStatus::NeedsUpgrade,
         "",
         {"ZEPH0001.bin"}},
    };
    for (const auto& c : cases) {
        const InventoryRouter r = JudgeRouter(c.row, c.package, c.expect);
        const std::string what = std::to_string(c.row.Status) + " " + c.row.Module + " " +
                                 c.row.Description + " expect " + c.expect;
        // Comparing the names rather than the enum values makes a failure print readable words.
        EXPECT_STREQ(InventoryStatusName(r.status), InventoryStatusName(c.status)) << what;
        EXPECT_EQ(r.method, c.method) << what;
        EXPECT_EQ(r.images, c.images) << what;
        EXPECT_EQ(r.address, c.row.Address) << what;
        EXPECT_EQ(r.module, c.row.Module) << what;
        EXPECT_EQ(r.description, c.row.Description) << what;
    }
    // The kind text matches the detailed list suffix of the same status with its leading spaces
    // removed.
    EXPECT_EQ(JudgeRouter({-2, "a", "m", "d"}, empty, "").kind, "normal IP duplicate");
    EXPECT_EQ(JudgeRouter({3, "a", "m", "d"}, empty, "").kind, "crash and IP unreachable");
}

TEST(Inventory, ListsEveryRowByAddressNumerically) {
    DeviceTable found;
    found.AddReply(ProbeKind::Discovery, "192.168.1.10", true, {"ZEPH0001", "ten"});
    found.AddReply(ProbeKind::Crash, "192.168.1.9", true, {"$QuokkaZEPH0001", "unknown"});
    found.AddReply(ProbeKind::Discovery, "10.0.0.1", true, {"ZEPH0001", "ten-net"});
    // A second answer from an address already listed is still added, as a duplicate row, and the
    // inventory lists it too.
    found.AddReply(ProbeKind::Discovery, "192.168.1.10", true, {"ZEPH0001", "twin"});
    const std::vector<InventoryRouter> all = JudgeAll(found, ModelPackage(), "");
    std::vector<std::string> order;
    for (const auto& r : all) order.push_back(r.address + " " + r.description);
    EXPECT_EQ(order, (std::vector<std::string>{"10.0.0.1 ten-net", "192.168.1.9 unknown",
                                               "192.168.1.10 ten", "192.168.1.10 twin"}));
}

// A fixed inventory shared by the rendering tests, with values chosen to exercise quoting,
// escaping and number formatting.
Inventory Sample() {
    Inventory inv;
    inv.version = "9.9.9";
    inv.target = "255.255.255.255";
    inv.expect = "v2";
    // Milliseconds since the epoch; the metrics expect 1700000000.123 seconds from it and the JSON
    // a UTC time with the same three decimals.
    inv.takenAtMs = 1700000000123;
    // Rendered as 2.045 seconds in the metrics and as 2045 in the JSON.
    inv.elapsedMs = 2045;
    // The first description holds a comma and quotes for CSV quoting; the fourth row holds a
    // backslash, a quote and a line break for escaping; the fifth repeats it to test how repeated
    // rows are counted.
    inv.routers = {
        {"192.168.1.1",
         "ZEPH0001",
         "Office, \"main\" v1",
         "normal",
         InventoryStatus::NeedsUpgrade,
         "HTTP",
         {"a.bin", "b.bin"}},
        {"192.168.1.2",
         "ZEPH0001",
         "Office v2",
         "normal",
         InventoryStatus::UpToDate,
         "HTTP",
         {"a.bin"}},
        {"192.168.1.3",
         "$QuokkaZEPH0001",
         "unknown",
         "crash",
         InventoryStatus::InRecovery,
         "TFTP",
         {}},
        {"192.168.1.4",
         "Odd\\\"mod",
         "line\nbreak",
         "normal IP unreachable",
         InventoryStatus::NotAnswering,
         "",
         {}},
        // Another router at the same address with the same answer.
        {"192.168.1.4",
         "Odd\\\"mod",
         "line\nbreak",
         "normal IP unreachable",
         InventoryStatus::NotAnswering,
         "",
         {}},
    };
    return inv;
}

// Splits on '\n' only, so CSV lines keep their '\r'; a final newline does not yield an empty last
// line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// CSV records end in CRLF; a field with a comma, quote or line break is quoted with its quotes
// doubled, images are joined by ';', and an empty method leaves an empty field.
TEST(Inventory, CsvHasAHeaderAndOneQuotedRowPerRouter) {
    const std::string csv = InventoryCsv(Sample());
    EXPECT_EQ(csv.substr(0, csv.find("\r\n")),
              "address,module,description,kind,status,method,images");
    EXPECT_NE(csv.find("\r\n192.168.1.1,ZEPH0001,\"Office, \"\"main\"\" v1\",normal,needs_upgrade,"
                       "HTTP,a.bin;b.bin\r\n"),
              std::string::npos)
        << csv;
    EXPECT_NE(csv.find("\r\n192.168.1.3,$QuokkaZEPH0001,unknown,crash,in_recovery,TFTP,\r\n"),
              std::string::npos)
        << csv;
    // A line break inside a field stays inside its quotes.
    EXPECT_NE(csv.find(",\"line\nbreak\",normal IP unreachable,not_answering,,\r\n"),
              std::string::npos)
        << csv;
    // Counts CRLF pairs: the header plus five rows gives 6, and the bare line break inside a
    // quoted field is not counted.
    size_t records = 0;
    for (size_t at = 0; (at = csv.find("\r\n", at)) != std::string::npos; at += 2) ++records;
    EXPECT_EQ(records, 6u);
}

TEST(Inventory, TextTableLinesUpItsColumnsAndCounts) {
    const std::vector<std::string> lines = Lines(InventoryText(Sample()));
    // The twin row is printed again, so five router lines sit between the header and the count.
    ASSERT_EQ(lines.size(), 7u);  // header, five routers, the count
    // The line break is shown as backslash and n, so the row stays on one line.
    EXPECT_NE(lines[4].find("line\\nbreak"), std::string::npos) << lines[4];
    // Columns line up when each row's value starts at its header's offset.
    const size_t statusColumn = lines[0].find("STATUS");
    EXPECT_EQ(lines[1].find("needs_upgrade"), statusColumn);
    EXPECT_EQ(lines[3].find("in_recovery"), statusColumn);
    EXPECT_EQ(lines[3].find("TFTP"), lines[0].find("METHOD"));
    // Statuses with a zero count, here no_image, are left out of the summary; with no routers only
    // the total remains.
    EXPECT_EQ(lines.back(),
              "5 routers: 1 up_to_date, 1 needs_upgrade, 1 in_recovery, 2 not_answering");
    Inventory none;
    EXPECT_EQ(Lines(InventoryText(none)).back(), "0 routers");
}

// The metrics text gives each router five status series, 1 for its status and 0 for the rest, one
// info series with its description, per-status totals including zeros, and the time and duration
// in seconds.
TEST(Inventory, MetricsCarryOneSeriesPerStatusAndEscapeLabels) {
    const std::string text = InventoryPrometheus(Sample());
    const std::vector<std::string> lines = Lines(text);
    auto has = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    const std::string one =
        "fwupgrade_inventory_router_status{address=\"192.168.1.1\",module=\"ZEPH0001\","
        "kind=\"normal\",status=\"";
    EXPECT_TRUE(has(one + "needs_upgrade\"} 1")) << text;
    for (const char* other : {"up_to_date", "no_image", "in_recovery", "not_answering"})
        EXPECT_TRUE(has(one + other + "\"} 0")) << other;
    // Label values escape a backslash as two backslashes, a quote as backslash-quote and a line
    // break as backslash-n.
    EXPECT_TRUE(
        has("fwupgrade_inventory_router_info{address=\"192.168.1.4\",module=\"Odd\\\\\\\"mod\","
            "kind=\"normal IP unreachable\",description=\"line\\nbreak\"} 1"))
        << text;
    EXPECT_TRUE(has("fwupgrade_inventory_routers{status=\"not_answering\"} 2"));
    EXPECT_TRUE(has("fwupgrade_inventory_routers{status=\"no_image\"} 0"));
    EXPECT_TRUE(has("fwupgrade_inventory_timestamp_seconds 1700000000.123"));
    EXPECT_TRUE(has("fwupgrade_inventory_duration_seconds 2.045"));
    // The twin repeats no series: four routers' worth of status lines.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) {
                                return l.rfind("fwupgrade_inventory_router_status{", 0) == 0;
                            }),
              4 * 5);
    // Every TYPE line must declare a gauge.
    for (const std::string& line : lines) {
        if (line.rfind("# TYPE ", 0) == 0) {
            EXPECT_EQ(line.substr(line.rfind(' ')), " gauge");
        }
    }
}

TEST(Inventory, JsonIsOneLineDocument) {
    const std::string text = InventoryJson(Sample());
    // The first newline being the last character proves the document is one line ending in a
    // single newline.
    ASSERT_EQ(text.find('\n'), text.size() - 1);
    const QJsonObject doc = QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
    EXPECT_EQ(doc["type"].toString(), "inventory");
    EXPECT_EQ(doc["version"].toString(), "9.9.9");
    EXPECT_EQ(doc["time"].toString(), "2023-11-14T22:13:20.123Z");
    EXPECT_EQ(doc["expect"].toString(), "v2");
    // No interface was set in the sample, and that is rendered as null rather than an empty
    // string.
    EXPECT_TRUE(doc["interface"].isNull());
    EXPECT_EQ(doc["elapsedMs"].toInt(), 2045);
    const QJsonArray routers = doc["routers"].toArray();
    ASSERT_EQ(routers.size(), 5);
    const QJsonObject first = routers[0].toObject();
    EXPECT_EQ(first["description"].toString(), "Office, \"main\" v1");
    EXPECT_EQ(first["status"].toString(), "needs_upgrade");
    EXPECT_EQ(first["images"].toArray(), (QJsonArray{"a.bin", "b.bin"}));
    // The not-answering row's empty method becomes null.
    EXPECT_TRUE(routers[3].toObject()["method"].isNull());
    // All five statuses are counted, the zero one included.
    EXPECT_EQ(doc["counts"].toObject(), (QJsonObject{{"up_to_date", 1},
                                                     {"needs_upgrade", 1},
                                                     {"no_image", 0},
                                                     {"in_recovery", 1},
                                                     {"not_answering", 2}}));
}

// Each line must first pass TakeLeadingOptions with --inventory set and no problem; only then does
// CheckInventoryInput either refuse it with status 2 or fill the request's expect and address.
TEST(Inventory, CommandLinesItTakesAndRefuses) {
    const struct {
        std::vector<std::string> args;
        std::string refusal;  // "" taken; else a word the line names
        // At most one address is taken and it must be a valid IPv4 one; one output format at a
        // time; upgrade, check and backup options are refused, and a misspelt option is named by
        // its suggestion.
        std::string expect, address;
    } cases[] = {
        {{"--inventory"}, "", "", ""},
        {{"--inventory", "--expect", "v2", "--json"}, "", "v2", ""},
        {{"--json", "--inventory", "--interface", "lab0", "--expect", "v 2"}, "", "v 2", ""},
        {{"--inventory", "--csv", "192.168.1.6"}, "", "", "192.168.1.6"},
        {{"--inventory", "--prometheus=/tmp/f.prom", "--expect", "v2", "10.0.0.1"},
         "",
         "v2",
         "10.0.0.1"},
        {{"--inventory", "put", "192.168.1.1", "admin", "null"}, "'put'", "", ""},
        {{"--inventory", "--expect", "v2", "get", "1.2.3.4", "a", "b", "0", "1", "f"},
         "'get'",
         "",
         ""},
        {{"--inventory", "192.168.1.1", "192.168.1.2"}, "'192.168.1.1'", "", ""},
        {{"--inventory", "192.168.1.300"}, "'192.168.1.300'", "", ""},
        {{"--inventory", "--json", "--csv"}, "--csv", "", ""},
        {{"--inventory", "--csv", "--prometheus", "f"}, "--prometheus", "", ""},
        {{"--inventory", "--expect"}, "--expect", "", ""},
        {{"--inventory", "--confirm=30"}, "--confirm", "", ""},
        {{"--inventory", "--tftp-retries", "3"}, "--tftp-retries", "", ""},
        {{"--inventory", "--backup", "f", "0", "16"}, "--backup", "", ""},
        {{"--inventory", "--check"}, "--check", "", ""},
        {{"--inventory", "--sha256", "00"}, "--sha256", "", ""},
        {{"--inventory", "--expct", "v2"}, "--expect", "", ""},
        {{"--inventory", "--help"}, "--help stands alone", "", ""},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        const LeadingOptions o = TakeLeadingOptions(c.args);
        ASSERT_TRUE(o.inventory) << line;
        ASSERT_EQ(o.problem, "") << line;
        InventoryRequest request;
        const std::optional<InputRefusal> refused = CheckInventoryInput(o, &request);
        if (c.refusal.empty()) {
            // gtest evaluates a streamed message only on failure, so refused is dereferenced only
            // when it holds a refusal.
            EXPECT_FALSE(refused) << line << ": " << refused->line;
            EXPECT_EQ(request.expect, c.expect) << line;
            EXPECT_EQ(request.address, c.address) << line;
            continue;
        }
        ASSERT_TRUE(refused) << line;
        EXPECT_EQ(refused->exitStatus, 2) << line;
        EXPECT_NE(refused->line.find(c.refusal), std::string::npos)
            << line << ": " << refused->line;
    }
    // The inventory's own options mean nothing elsewhere.
    EXPECT_EQ(TakeLeadingOptions({"--csv", "put", "a", "b", "c"}).problem,
              "--csv goes with --inventory");
    EXPECT_EQ(TakeLeadingOptions({"--prometheus", "f.prom"}).problem,
              "--prometheus goes with --inventory");
    EXPECT_NE(TakeLeadingOptions({"--inventory", "--history"}).problem, "");
    EXPECT_EQ(TakeLeadingOptions({"--inventory", "--prometheus"}).problem,
              "--prometheus needs a value");
}

}  // namespace
}  // namespace fw
