/*
 * Runs --inventory from start to end without a window. In order, it checks the command line,
 * chooses the interface, unpacks the program's own package into a temporary folder, applies the
 * package's settings record, searches, judges and writes the result. The settings record must
 * change both the table and the search settings before the search and JudgeAll, since it can
 * narrow the probes and replace the images. Every problem goes to standard error through
 * ErrorLines, which keeps standard output for the inventory alone.
 */
#include "app/inventory_command.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QSaveFile>
#include <chrono>
#include <cstdio>

#include "app/activation.h"
#include "app/input_check.h"
#include "app/inventory.h"
#include "app/inventory_json.h"
#include "discovery/search.h"
#include "package/package_format.h"
#include "package/package_reader.h"
#include "package/settings_record.h"
#include "platform/automation.h"
#include "platform/chosen_interface.h"
#include "platform/icmp_echo.h"
#include "platform/self_exe.h"
#include "platform/temp_dir.h"
#include "platform/unique_fd.h"

namespace fw {

namespace {

// What the reader, the search and the echo have to say goes to standard
// error, as lines of this program: standard output is the inventory's.
class ErrorLines : public LogPane, public Dialogs {
  public:
    // Each line gets the program's prefix, so it can be told apart from the inventory on a shared
    // terminal.
    void append(const std::string& line) override {
        std::fprintf(stderr, "fwupgrade: %s\n", line.c_str());
    }
    Answer messageBox(const std::string& text, const std::string& caption, Buttons buttons,
                      Icon) override {
        std::fprintf(stderr, "fwupgrade: %s: %s\n", caption.c_str(), text.c_str());
        // Nobody can answer a dialog here, so the first of the offered buttons is taken as the
        // answer.
        return FirstButton(buttons);
    }
};

int64_t NowMs() {
    using namespace std::chrono;
    // Wall-clock time for the inventory's timestamp only; the duration uses steady_clock, so a
    // clock change cannot skew it.
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The package's settings record, as start-up reads it: its search
// settings, and a file it names in place of the package's images.
void ApplySettingsRecord(PackageTable& table, SearchSettings& search) {
    // Only the first row with ATTR_SETTINGS counts: the return after it ends the loop.
    for (int i = 0; i < table.Count; ++i) {
        const PackageEntry& row = table.Entries[static_cast<size_t>(i)];
        if (!(row.Attribute & ATTR_SETTINGS)) continue;
        std::vector<uint8_t> bytes(kSettingsRecordSize);
        const UniqueFd fd(open(row.Path.c_str(), O_RDONLY | O_CLOEXEC));
        size_t got = 0;
        // Reads until the record's size is reached or the file ends. A file that cannot be opened
        // or is short leaves got smaller, and DecodeSettings receives only those bytes.
        while (fd && got < bytes.size()) {
            const ssize_t n = read(fd.get(), bytes.data() + got, bytes.size() - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        const SettingsRecord s = DecodeSettings(Bytes(bytes.data(), got));
        search.ApplySettings(s.Flags, s.ROMID, s.ProbeIP);
        // When the record names a file of its own, the table is emptied and holds that one file,
        // so JudgeAll selects from it instead of the package's images.
        if (DecideRecord(s.Operation, !s.FileName.empty(), s.DstIP.empty(), 1).fileLine) {
            table.clear();
            table.add(s.FileName, kUserImageAttribute, 1);
        }
        return;
    }
}

// The metrics file replaced whole, so that a collector never reads half of
// it, and readable by the collector's own user from the moment it is there.
bool WriteMetrics(const std::string& path, const std::string& text, std::string* why) {
    // QSaveFile writes to a temporary file and renames it on commit, so a failure at any step
    // leaves the old metrics file as it was.
    QSaveFile file(QString::fromStdString(path));
    const auto size = static_cast<qint64>(text.size());
    if (!file.open(QIODevice::WriteOnly) ||
        !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                             QFile::ReadOther) ||
        file.write(text.data(), size) != size || !file.commit()) {
        *why = file.errorString().toStdString();
        return false;
    }
    return true;
}

}  // namespace

// Returns the refusal's own status, kExitStartupFailed for an interface, folder or package
// problem, kExitRunFailed when the metrics file fails, and kExitOk otherwise.
int RunInventory(const LeadingOptions& options, const std::string& version) {
    InventoryRequest request;
    if (std::optional<InputRefusal> refusal = CheckInventoryInput(options, &request)) {
        std::fprintf(stderr, "fwupgrade: %s\n", refusal->line.c_str());
        return refusal->exitStatus;
    }
    std::string why;
    if (!ChooseInterface(options.interface, &why)) {
        std::fprintf(stderr, "fwupgrade: --interface %s: %s\n", options.interface.c_str(),
                     why.c_str());
        return kExitStartupFailed;
    }
    ErrorLines lines;
    const std::string root = TempRootFromEnvironment();
    RemoveStaleTempDirs(root);
    std::unique_ptr<TempDir> temp = TempDir::Create(root, &why);
    if (!temp) {
        lines.append("cannot make a temporary folder in " + root + " : " + why);
        return kExitStartupFailed;
    }
    temp->removeOnSignals();

    PackageTable package;
    {
        PackageReader reader(temp->path() + "/", lines);
        // Packaged messages are for the person who upgrades, not for a list.
        reader.setMessageHandler([](const std::vector<uint8_t>&) {});
        const int32_t read = reader.ReadinputExeFile(OwnExecutablePath());
        // A negative result means the package could not be read.
        if (read < 0) {
            lines.append("the package could not be read");
            return kExitStartupFailed;
        }
        reader.CopyEntries(package);
        SearchSettings settings;
        ApplySettingsRecord(package, settings);

        // Timing starts after the package is read, so elapsedMs covers the search alone.
        const auto started = std::chrono::steady_clock::now();
        Inventory inventory;
        inventory.version = version;
        inventory.takenAtMs = NowMs();
        // An empty address means a broadcast search.
        inventory.target = request.address.empty() ? kBroadcastAddress : request.address;
        inventory.interface = options.interface;
        inventory.expect = request.expect;
        DeviceTable found;
        Pinger pinger(kEchoTimeoutMs, &lines);
        DeviceSearch search(found, settings, pinger);
        search.setLog(&lines);
        search.Search(inventory.target);
        inventory.elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - started)
                                  .count();
        inventory.routers = JudgeAll(found, package, request.expect);

        // With --prometheus the file is the only output: nothing goes to standard output.
        if (!options.prometheus.empty()) {
            if (!WriteMetrics(options.prometheus, InventoryPrometheus(inventory), &why)) {
                lines.append("cannot write " + options.prometheus + " : " + why);
                return kExitRunFailed;
            }
            return kExitOk;
        }
        // JSON is chosen over CSV, and CSV over the text table; CheckInventoryInput lets at most
        // one form through.
        const std::string text = options.json  ? InventoryJson(inventory)
                                 : options.csv ? InventoryCsv(inventory)
                                               : InventoryText(inventory);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }
    return kExitOk;
}

}  // namespace fw
