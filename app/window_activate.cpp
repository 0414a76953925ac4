// First activation of the main window: the command line or the packaged
// settings record decides the kind of run.
#include <fcntl.h>
#include <unistd.h>

#include "app/activation.h"
#include "app/asked_address.h"
#include "app/session.h"
#include "app/window_start.h"
#include "discovery/router_search.h"
#include "package/package_format.h"
#include "platform/unique_fd.h"

namespace fw {

namespace {

// Four identical "default" probe addresses, handed to the search with flags 0xFF and the current
// ROMID when the command line drives the first activation.
const std::array<std::string, 4> kKeepProbeAddresses{"default", "default", "default", "default"};

// After the search for the address asked for: when it is not an address or
// did not answer, the IP box keeps it and the user is told, so no other
// router is prepared in its place.
void KeepAskedAddress(const std::string& asked, const DeviceTable& found, FrontView& box,
                      LogPane& log, StatusLine& status) {
    // An empty note means the asked address needs no remark, and the box, log and status line are
    // left as they are.
    const std::string note = AskedAddressNote(asked, found);
    if (note.empty()) return;
    // The asked address is put back into the IP box, so the listing of routers does not leave
    // another router selected in its place.
    box.setRouterText(asked);
    log.append(note);
    status.setText(note);
}

}  // namespace

// The layout is reset to NeitherRow first; then either the command line or the settings record
// picks the mode; runSettled follows in every case except the one that closes the window.
void WindowStart::activate() {
    RunSettings& run = w_.run().settings;
    RouterSearch* search = w_.search();
    FrontView& box = w_.view();
    w_.applyLayout(LayoutMode::NeitherRow);
    if (CommandLineMode) {
        activateFromCommandLine();
    } else {
        // The int from applySettingsRecord is cast straight to Activation, so any value that is
        // not one of the four cases falls into default and closes the window.
        switch (static_cast<Activation>(applySettingsRecord())) {
            case Activation::Interactive:
                run.AutoRun = false;
                run.Interactive = true;
                w_.refreshClicked();
                w_.selectRouter();
                break;
            case Activation::AutomaticPut:
                run.operation = Operation::Put;
                run.AutoRun = true;
                run.Interactive = false;
                // This case and RomGet mark the run as requested before the timer starts, so a run
                // that cannot start counts as failed rather than as nothing asked.
                w_.run().markRequested();
                if (search)
                    KeepAskedAddress(w_.routerAddress(), search->devices, box, w_.log(),
                                     w_.status());
                w_.selectRouter();
                w_.run().startTimer();
                break;
            case Activation::RomGet:
                run.operation = Operation::Get;
                // The ROM window mode is entered before RomMode is set in the run settings; the
                // operation is already Get.
                w_.enterRomMode();
                run.RomMode = true;
                w_.run().markRequested();
                w_.run().startTimer();
                break;
            case Activation::Preset: {
                run.operation = Operation::Set;
                run.AutoRun = false;
                run.Interactive = true;
                // The address is read before listRouters fills the device list, so
                // KeepAskedAddress judges the address the record asked for.
                const std::string asked = w_.routerAddress();
                w_.listRouters();
                if (search && !asked.empty())
                    KeepAskedAddress(asked, search->devices, box, w_.log(), w_.status());
                // If the list holds at least one router, one is selected; with an empty list, a
                // fresh search runs instead.
                if (box.listedRouters() > 0)
                    w_.selectRouter();
                else
                    w_.refreshClicked();
                break;
            }
            default:  // the settings could not be read: the window goes
                // Returning here skips runSettled.
                w_.closeWindow();
                return;
        }
    }
    w_.runSettled();
}

void WindowStart::activateFromCommandLine() {
    RunSettings& run = w_.run().settings;
    RouterSearch* search = w_.search();
    FrontView& box = w_.view();
    // The command line resets the search settings to fixed values instead of values from a
    // settings record.
    if (search) search->ApplySettings(0xFF, ROMID, kKeepProbeAddresses);
    if (!box.routerText().empty() && search) {
        const std::string asked = w_.routerAddress();
        // Only a dotted IPv4 address is searched for directly; any other text is still listed and
        // noted by KeepAskedAddress.
        if (IsDottedIPv4(asked))
            w_.searchWithUpgradeHeld([search, &asked] { search->Search(asked); });
        w_.listRouters();
        KeepAskedAddress(asked, search->devices, box, w_.log(), w_.status());
        w_.selectRouter();
    }
    if (LogRequested) w_.showLog();
    // The operation is chosen in order of precedence: RomMode gives Get, otherwise PutRequested
    // gives Put, otherwise one file gives Set; in all other cases the operation is left unchanged.
    const CommandLinePlan plan = PlanCommandLine(run.PutRequested, run.RomMode);
    if (run.RomMode)
        run.operation = Operation::Get;
    else if (run.PutRequested)
        run.operation = Operation::Put;
    else if (run.HaveFiles == 1)
        run.operation = Operation::Set;
    // This only switches unattended running on; a plan without autoRun leaves AutoRun and
    // Interactive as they were.
    if (plan.autoRun) {
        run.AutoRun = true;
        run.Interactive = false;
    }
    if (plan.startTimer) w_.run().startTimer();
    // Cleared here so that activate takes the command-line path only once.
    CommandLineMode = false;
}

int32_t WindowStart::applySettingsRecord() {
    RunSettings& run = w_.run().settings;
    RouterSearch* search = w_.search();
    LogPane& log = w_.log();
    PackageTable& packageTable = w_.packageTable;
    // The table is scanned for settings rows; the first row whose decision carries an activation
    // ends the scan, and 0 is returned when no row does.
    for (int i = 0; i < packageTable.Count; ++i) {
        const PackageEntry& row = packageTable.Entries[i];
        if (!(row.Attribute & ATTR_SETTINGS)) continue;

        std::vector<uint8_t> bytes(kSettingsRecordSize);
        // O_CLOEXEC keeps the descriptor out of child processes, and UniqueFd closes it on every
        // return from the loop body.
        const UniqueFd fd(open(row.Path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd) {
            w_.dialogs().messageBox("Read file : " + row.Path + " error!", "Function Error",
                                    Buttons::YesNoCancel, Icon::None);
            return -1;
        }
        size_t got = 0;
        // Reads repeat until the buffer is full; a read that returns 0 or an error stops early,
        // and got keeps the bytes read so far.
        while (got < bytes.size()) {
            ssize_t n = read(fd.get(), bytes.data() + got, bytes.size() - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        // A short file leaves the fields it does not cover at their start values.
        const SettingsRecord s = DecodeSettings(Bytes(bytes.data(), got));

        if (search) search->ApplySettings(s.Flags, s.ROMID, s.ProbeIP);
        run.Flags = s.Flags;
        ROMID = s.ROMID;
        w_.view().setRouterText(s.DstIP);
        if (!s.DstIP.empty() && search && IsDottedIPv4(s.DstIP))
            w_.searchWithUpgradeHeld([search, &s] { search->Search(s.DstIP); });
        log.append("Set DstIP = " + s.DstIP);
        w_.view().setPassword(s.PassWd);
        log.append("Set PassWd = " + s.PassWd);
        log.append("Set ROMID = " + s.ROMID);
        // A title of "default" keeps the window's current title.
        if (s.Title != "default") w_.setTitle(s.Title);
        for (const std::string& line : ApplyRunSettings(s, run)) log.append(line);
        // Without a reader the section list is empty, and the log shows an empty list.
        run.PackageSections = reader_ ? reader_->SectionList() : std::string();
        log.append("Total section list : " + run.PackageSections);

        const RecordDecision d = DecideRecord(s.Operation, !s.FileName.empty(),
                                              w_.view().routerText().empty(), run.HaveFiles);
        // The record's file replaces the whole package table as the single user image; d.fileLine
        // also serves as the prefix of the log line.
        if (d.fileLine) {
            run.HaveFiles = 1;
            packageTable.clear();
            packageTable.add(s.FileName, kUserImageAttribute, 1);
            w_.view().setFileText(s.FileName + " ;");
            log.append(d.fileLine + w_.view().fileText());
        }
        // The table is left as it is, but the file box is filled and the whole record is copied
        // into run.Rom.
        if (d.fileBoxOnly) {
            run.HaveFiles = 1;
            w_.view().setFileText(s.FileName + " ;");
            run.Rom = s;
        }
        if (d.unsupported) {
            w_.dialogs().messageBox("Not Support Get Method Error", "Function Waring",
                                    Buttons::OkCancel, Icon::None);
            // The operation code is logged as a single character.
            log.append("Not Support Method : " + std::string(1, static_cast<char>(s.Operation)));
        }
        if (d.activation) return static_cast<int32_t>(*d.activation);
    }
    return 0;
}

}  // namespace fw
