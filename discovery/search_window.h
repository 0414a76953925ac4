// The search window: shown modally while a broadcast search runs, it owns
// the device table that the main window lists.
#pragma once

#include <QDialog>

#include "discovery/device_table.h"
#include "discovery/search.h"
#include "discovery/search_settings.h"
#include "platform/automation.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QProgressBar;
class QTimer;

namespace fw {

class StatusLine;

class SearchWindow : public QDialog {
    Q_OBJECT
  public:
    SearchWindow(IcmpEcho& echo, Automation& automation, QWidget* owner = nullptr,
                 ProbePorts ports = {});

    void ApplySettings(uint8_t flags, const std::string& romId,
                       const std::array<std::string, 4>& probeIPs) {
        settings.ApplySettings(flags, romId, probeIPs);
    }
    void ClearDevices() { devices.ClearDevices(); }
    void Search(const std::string& target) { search_.Search(target); }
    bool IsKnownAddress(const std::string& a) const { return devices.IsKnownAddress(a); }

    // Rebuilds the address box from the table (111 plain, 222 detailed),
    // writes the count to the status line and selects the first item.
    void FillDeviceList(QComboBox* box, StatusLine& status, int listDetail);

    void setLog(LogPane* log) { search_.setLog(log); }
    // The search's echo, which the upgrade also uses to check a router.
    IcmpEcho& echo() { return echo_; }
    void setWindowMs(int ms) { search_.setWindowMs(ms); }

    DeviceTable devices;
    SearchSettings settings;

    QGroupBox* GroupBox1;
    QLabel* Label1;
    QLabel* Label2;
    QGroupBox* GroupBox2;
    QProgressBar* ProgressBar1;
    QTimer* searchStart;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void prepareSearch();
    void startSearchOnce();

    Automation& automation_;
    IcmpEcho& echo_;
    DeviceSearch search_;
};

}  // namespace fw
