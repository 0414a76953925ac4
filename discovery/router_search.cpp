/*
 * Holds the device table and the settings, and drives one DeviceSearch over them with a waiter
 * that repaints and a hook that runs between echo waits. SearchAll empties the table and sends the
 * broadcast search. ListItems then turns the table into sorted item texts and gives each router's
 * fields to automation.
 */
#include "discovery/router_search.h"

#include <algorithm>

#include "discovery/device_list.h"
#include "platform/qt/modal_wait.h"

namespace fw {

RouterSearch::RouterSearch(IcmpEcho& echo, Automation& automation, ProbePorts ports)
    : automation_(automation), echo_(echo), search_(devices, settings, echo, ports) {
    // Timers and posted events go on through a search's waits; the user's
    // input waits until it is over.
    search_.setWaiter([](int ms) { WaitRepainting(ms); });
    search_.setBetweenWaits(PaintPending);
}

void RouterSearch::SearchAll() {
    ClearDevices();
    Search(kBroadcastAddress);
}

std::vector<std::string> RouterSearch::ListItems(StatusLine& status, int listDetail) {
    std::vector<std::pair<std::string, int>> items;
    for (int i = 0; i < devices.DeviceCount; ++i)
        items.emplace_back(DeviceItemText(devices.row(i), listDetail), i);
    // stable_sort keeps rows with equal text in table order. Each pair keeps its row index, so the
    // automation line gets that row's address and fields.
    std::stable_sort(items.begin(), items.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    status.setText(DeviceCountText(devices.DeviceCount));
    std::vector<std::string> texts;
    for (const auto& [text, i] : items) {
        const DeviceEntry& row = devices.row(i);
        automation_.device(text,
                           {row.Address, row.Module, row.Description, DeviceKindText(row.Status)});
        texts.push_back(text);
    }
    return texts;
}

}  // namespace fw
