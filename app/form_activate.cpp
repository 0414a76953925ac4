// First activation of the main window: the command line or the packaged
// settings record decides the kind of run.
#include <fcntl.h>
#include <unistd.h>

#include <QComboBox>
#include <QLineEdit>

#include "app/activation.h"
#include "app/asked_address.h"
#include "app/main_window.h"
#include "discovery/search_window.h"
#include "package/package_format.h"

namespace fw {

namespace {

const std::array<std::string, 4> kKeepProbeAddresses{"default", "default", "default", "default"};

// After the search for the address asked for: when it is not an address or
// did not answer, the IP box keeps it and the user is told, so no other
// router is prepared in its place.
void KeepAskedAddress(const std::string& asked, const DeviceTable& found, QComboBox* box,
                      LogPane& log, StatusLine& status) {
    const std::string note = AskedAddressNote(asked, found);
    // An empty note means the asked address was found, so the box keeps whatever the device-list
    // fill put there.
    if (note.empty()) return;
    box->setEditText(QString::fromUtf8(asked.c_str()));
    log.append(note);
    status.setText(note);
}

}  // namespace

// Chooses the run from one of two sources. A pending command line sets the run flags through
// PlanCommandLine. Otherwise the packaged settings record returns an Activation that picks one of
// four starts. Any other result closes the window. EndIfUnattended is reached on every path except
// that close.
void MainWindow::FormActivate() {
    RunSettings& run = run_->settings;
    LayoutMode(4);
    if (CommandLineMode) {
        if (refresh_) refresh_->ApplySettings(0xFF, ROMID, kKeepProbeAddresses);
        if (!IPComBox->currentText().isEmpty() && refresh_) {
            const std::string asked = routerAddress();
            // Only a dotted IPv4 address is searched for, but the device list is filled either
            // way, so a name or an empty search still lists what is known.
            if (IsDottedIPv4(asked)) refresh_->Search(asked);
            refresh_->FillDeviceList(IPComBox, status(), ListDetail);
            // Runs after the fill, so an asked address that did not answer replaces the fill's
            // first item in the box rather than being lost to it.
            KeepAskedAddress(asked, refresh_->devices, IPComBox, log(), status());
            IPComBoxChange();
        }
        if (LogRequested) {
            LayoutMode(6);
            LogShown = true;
            ListDetail = 222;
        }
        const CommandLinePlan plan = PlanCommandLine(run.PutRequested, run.RomMode);
        if (plan.autoRun) {
            run.AutoRun = true;
            run.Interactive = false;
        }
        if (plan.startTimer) run_->startTimer();
        // Cleared so that a later call to FormActivate takes the settings-record branch.
        CommandLineMode = false;
    } else {
        // ApplySettingsRecord returns -1 when the record's file cannot be opened. A value outside
        // the four cases below falls to the default, which closes the window.
        switch (static_cast<Activation>(ApplySettingsRecord())) {
            case Activation::Interactive:
                run.AutoRun = false;
                run.Interactive = true;
                IPReFreshClick();
                IPComBoxChange();
                break;
            case Activation::AutomaticPut:
                run.AutoRun = true;
                run.Interactive = false;
                run_->markRequested();
                if (refresh_)
                    KeepAskedAddress(routerAddress(), refresh_->devices, IPComBox, log(), status());
                IPComBoxChange();
                run_->startTimer();
                break;
            case Activation::RomGet:
                setTitle(kRomModeTitle);
                run.RomMode = true;
                run_->markRequested();
                run_->startTimer();
                break;
            case Activation::Preset: {
                run.AutoRun = false;
                run.Interactive = true;
                const std::string asked = routerAddress();
                if (refresh_) refresh_->FillDeviceList(IPComBox, status(), ListDetail);
                if (refresh_ && !asked.empty())
                    KeepAskedAddress(asked, refresh_->devices, IPComBox, log(), status());
                // A non-empty list is selected from. An empty one starts a fresh search instead.
                if (IPComBox->count() > 0)
                    IPComBoxChange();
                else
                    IPReFreshClick();
                break;
            }
            default:  // the settings could not be read: the window goes
                // Set before close() so the closing path can tell that this close was asked for by
                // the code.
                exitRequested_ = true;
                close();
                return;
        }
    }
    EndIfUnattended();
}

// Walks the package table and acts only on rows marked ATTR_SETTINGS. The first such row whose
// decision carries an activation ends the walk and returns that activation. A row whose file
// cannot be opened returns -1 after a message box. If no row yields an activation, the result is
// 0.
int32_t MainWindow::ApplySettingsRecord() {
    RunSettings& run = run_->settings;
    for (int i = 0; i < packageTable.Count; ++i) {
        const PackageEntry& row = packageTable.Entries[i];
        if (!(row.Attribute & ATTR_SETTINGS)) continue;

        std::vector<uint8_t> bytes(kSettingsRecordSize);
        int fd = open(row.Path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            dialogs().messageBox("Read file : " + row.Path + " error!", "Function Error",
                                 Buttons::YesNoCancel, Icon::None);
            return -1;
        }
        size_t got = 0;
        // read may return fewer bytes than asked, so the loop keeps reading until the buffer is
        // full. A return of 0 (end of file) or a negative value (error) stops it, leaving got as
        // the count actually read.
        while (got < bytes.size()) {
            ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        ::close(fd);
        // A short file leaves the fields it does not cover at their start values.
        const SettingsRecord s = DecodeSettings(Bytes(bytes.data(), got));

        if (refresh_) refresh_->ApplySettings(s.Flags, s.ROMID, s.ProbeIP);
        run.Flags = s.Flags;
        ROMID = s.ROMID;
        IPComBox->setEditText(QString::fromUtf8(s.DstIP.c_str()));
        if (!s.DstIP.empty() && refresh_ && IsDottedIPv4(s.DstIP)) refresh_->Search(s.DstIP);
        log().append("Set DstIP = " + s.DstIP);
        PasswordComBox->setText(QString::fromUtf8(s.PassWd.c_str()));
        log().append("Set PassWd = " + s.PassWd);
        log().append("Set ROMID = " + s.ROMID);
        if (s.Title != "default") setTitle(s.Title);
        for (const std::string& line : ApplyRunSettings(s, run)) log().append(line);
        // Without a reader, the section list is empty and the log shows nothing after the colon.
        run.PackageSections = reader_ ? reader_->SectionList() : std::string();
        log().append("Total section list : " + run.PackageSections);

        // The decision weighs the operation, whether the record names a file, whether the IP box
        // is empty, and whether files are already held.
        const RecordDecision d = DecideRecord(s.Operation, !s.FileName.empty(),
                                              IPComBox->currentText().isEmpty(), run.HaveFiles);
        if (d.fileLine) {
            run.HaveFiles = 1;
            // The package's own images are dropped. The single named file, with the user-image
            // attribute, becomes the whole table.
            packageTable.clear();
            packageTable.add(s.FileName, kUserImageAttribute, 1);
            UpdateFileName->setText(QString::fromUtf8((s.FileName + " ;").c_str()));
            log().append(d.fileLine + UpdateFileName->text().toStdString());
        }
        // Unlike the branch above, the package table is left as it is. The file name only fills
        // the box, and the whole record is kept as run.Rom.
        if (d.fileBoxOnly) {
            run.HaveFiles = 1;
            UpdateFileName->setText(QString::fromUtf8((s.FileName + " ;").c_str()));
            run.Rom = s;
        }
        if (d.unsupported) {
            dialogs().messageBox("Not Support Get Method Error", "Function Waring",
                                 Buttons::OkCancel, Icon::None);
            // The operation byte is logged as a single character.
            log().append("Not Support Method : " + std::string(1, static_cast<char>(s.Operation)));
        }
        if (d.activation) return static_cast<int32_t>(*d.activation);
    }
    return 0;
}

}  // namespace fw
