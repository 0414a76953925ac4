// The routers a search found and how to search again: the device table, the
// search settings and the probes. The search window shows it; a run without
// a window uses it as it is.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "discovery/device_table.h"
#include "discovery/search.h"
#include "discovery/search_settings.h"
#include "platform/automation.h"

namespace fw {

class StatusLine;

class RouterSearch {
  public:
    RouterSearch(IcmpEcho& echo, Automation& automation, ProbePorts ports = {});
    virtual ~RouterSearch() = default;

    void ApplySettings(uint8_t flags, const std::string& romId,
                       const std::array<std::string, 4>& probeIPs) {
        settings.ApplySettings(flags, romId, probeIPs);
    }
    void ClearDevices() { devices.ClearDevices(); }
    void Search(const std::string& target) { search_.Search(target); }
    bool IsKnownAddress(const std::string& a) const { return devices.IsKnownAddress(a); }
    // Refresh: the table is emptied and the whole LAN searched. The search
    // window shows itself meanwhile.
    virtual void SearchAll();

    // The address box's items (111 plain, 222 detailed), sorted; the count
    // goes to the status line and each router to the automation lines.
    std::vector<std::string> ListItems(StatusLine& status, int listDetail);

    void setLog(LogPane* log) { search_.setLog(log); }
    // The search's echo, which the upgrade also uses to check a router.
    IcmpEcho& echo() { return echo_; }
    void setWindowMs(int ms) { search_.setWindowMs(ms); }

    DeviceTable devices;
    SearchSettings settings;

  protected:
    DeviceSearch& probes() { return search_; }

  private:
    Automation& automation_;
    IcmpEcho& echo_;
    DeviceSearch search_;
};

}  // namespace fw
