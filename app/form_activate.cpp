// First activation of the main window: the command line or the packaged
// settings record decides the kind of run.
#include <fcntl.h>
#include <unistd.h>

#include <QComboBox>
#include <QLineEdit>
#include <QTimer>

#include "app/asked_address.h"
#include "app/upgrade_form.h"
#include "discovery/refresh_form.h"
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
    if (note.empty()) return;
    box->setEditText(QString::fromUtf8(asked.c_str()));
    log.append(note);
    status.setText(note);
}

}  // namespace

void TUpgradeForm1::FormActivate() {
    LayoutMode(4);
    if (CommandLineMode) {
        if (refresh_) refresh_->ApplySettings(0xFF, ROMID, kKeepProbeAddresses);
        if (!IPComBox->currentText().isEmpty() && refresh_) {
            const std::string asked = SelectedAddress();
            if (IsDottedIPv4(asked)) refresh_->Search(asked);
            refresh_->FillDeviceList(IPComBox, status(), ListDetail);
            KeepAskedAddress(asked, refresh_->devices, IPComBox, log(), status());
            IPComBoxChange();
        }
        if (LogRequested) {
            LayoutMode(6);
            LogShown = true;
            ListDetail = 222;
        }
        if (PutRequested) {
            AutoRun = true;
            Interactive = false;
        }
        if (RomMode || AutoRun) StopTimer->start();
        CommandLineMode = false;
    } else {
        switch (ApplySettingsRecord()) {
            case 0:
                AutoRun = false;
                Interactive = true;
                IPReFreshClick();
                IPComBoxChange();
                break;
            case 1:
                AutoRun = true;
                Interactive = false;
                runRequested_ = true;
                if (refresh_)
                    KeepAskedAddress(SelectedAddress(), refresh_->devices, IPComBox, log(),
                                     status());
                IPComBoxChange();
                StopTimer->start();
                break;
            case 2:
                setTitle(kRomModeTitle);
                RomMode = true;
                runRequested_ = true;
                StopTimer->start();
                break;
            case 3: {
                AutoRun = false;
                Interactive = true;
                const std::string asked = SelectedAddress();
                if (refresh_) refresh_->FillDeviceList(IPComBox, status(), ListDetail);
                if (refresh_ && !asked.empty())
                    KeepAskedAddress(asked, refresh_->devices, IPComBox, log(), status());
                if (IPComBox->count() > 0)
                    IPComBoxChange();
                else
                    IPReFreshClick();
                break;
            }
            default:  // the settings could not be read: the window goes
                exitRequested_ = true;
                close();
                return;
        }
    }
    EndIfUnattended();
}

int32_t TUpgradeForm1::ApplySettingsRecord() {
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
        while (got < bytes.size()) {
            ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        ::close(fd);
        // A short file leaves the fields it does not cover at their start values.
        const SettingsRecord s = DecodeSettings(Bytes(bytes.data(), got));

        if (refresh_) refresh_->ApplySettings(s.Flags, s.ROMID, s.ProbeIP);
        Flags = s.Flags;
        ROMID = s.ROMID;
        IPComBox->setEditText(QString::fromUtf8(s.DstIP.c_str()));
        if (!s.DstIP.empty() && refresh_ && IsDottedIPv4(s.DstIP)) refresh_->Search(s.DstIP);
        log().append("Set DstIP = " + s.DstIP);
        PasswordComBox->setText(QString::fromUtf8(s.PassWd.c_str()));
        log().append("Set PassWd = " + s.PassWd);
        log().append("Set ROMID = " + s.ROMID);
        if (s.Title != "default") setTitle(s.Title);
        if (s.TimeOutValue != 0) {
            // Widened with its sign; the watchdog compares unsigned.
            StopLimit = static_cast<uint16_t>(static_cast<int16_t>(s.TimeOutValue));
            log().append("Set Time out value to : " + std::to_string(s.TimeOutValue));
        }
        if (s.MethodOrder <= 3) MethodOrder = s.MethodOrder;
        switch (s.MethodOrder) {
            case 0:
                log().append("default sequence of upgrade method used.");
                MethodFirst = false;
                break;
            case 1:
                log().append("HTTP upgrade method first used.");
                MethodFirst = true;
                break;
            case 2:
                log().append("FTP upgrade method first used.");
                MethodFirst = true;
                break;
            case 3:
                log().append("TFTP upgrade method first used.");
                MethodFirst = true;
                break;
            default:
                break;
        }
        if (s.Flags & kFlagUserRelease) {
            log().append("Program release to User");
        } else {
            log().append("Program release to Factory");
            FactoryRelease = true;
        }
        if (s.Flags & kFlagShowLog) log().append("Enabled Log state by initial setting");
        if (s.Flags & kFlagSectionCheck) {
            SectionCheck = true;
            log().append("Enabled Section ID check.");
        } else {
            log().append("Disnabled Section ID check.");
        }
        PackageSections = reader_ ? reader_->SectionList() : std::string();
        log().append("Total section list : " + PackageSections);

        auto useFile = [&](const char* line) {
            HaveFiles = 1;
            packageTable.clear();
            packageTable.add(s.FileName, kUserImageAttribute, 1);
            UpdateFileName->setText(QString::fromUtf8((s.FileName + " ;").c_str()));
            if (line) log().append(line + UpdateFileName->text().toStdString());
        };
        const bool ipEmpty = IPComBox->currentText().isEmpty();
        switch (s.Operation) {
            case kOperationPut:
                if (!s.FileName.empty()) {
                    useFile("Initial put upgrade file : ");
                    return ipEmpty ? 0 : 1;
                }
                if (ipEmpty) return 0;
                return HaveFiles ? 1 : 3;
            case kOperationGet:
                if (!s.FileName.empty()) {
                    HaveFiles = 1;
                    UpdateFileName->setText(QString::fromUtf8((s.FileName + " ;").c_str()));
                    Settings = s;
                    return 2;
                }
                if (HaveFiles == 0) return 0;
                continue;
            case kOperationSet:
                if (s.FileName.empty()) return 3;
                useFile("Initial set upgrade file : ");
                return 3;
            default:
                dialogs().messageBox("Not Support Get Method Error", "Function Waring",
                                     Buttons::OkCancel, Icon::None);
                log().append("Not Support Method : " +
                             std::string(1, static_cast<char>(s.Operation)));
                continue;
        }
    }
    return 0;
}

}  // namespace fw
