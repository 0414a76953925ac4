/*
 * Turns a device row's status code into the words the address list shows after its address, in
 * plain or detailed presentation, and builds the list item, the kind text and the count line from
 * them. DeviceItemText and DeviceKindText both go through StatusSuffix, so a status is worded the
 * same way everywhere.
 */
#include "discovery/device_list.h"

namespace fw {

// Any listDetail other than kListDetailed gets the plain wording. Plain leaves normal (1) and
// default (2) rows without a suffix, so such a row shows its address alone. Crash codes 0, -1 and
// 3 read the same in both presentations.
std::string StatusSuffix(int32_t status, int listDetail) {
    const bool detailed = listDetail == kListDetailed;
    switch (status) {
        case 1:
            return detailed ? "   normal" : "";
        case -2:
            return detailed ? "   normal IP duplicate" : "   IP duplicate";
        case 4:
            return detailed ? "   normal IP unreachable" : "   IP unreachable";
        case -5:
            return detailed ? "   normal IP unreachable and duplicate"
                            : "   IP unreachable and duplicate";
        case 0:
            return "   crash";
        case -1:
            return "   crash and IP duplicate";
        case 3:
            return "   crash and IP unreachable";
        case -4:
            return detailed ? "   crash IP unreachable and duplicate"
                            : "   crash and IP unreachable and duplicate";
        case 2:
            return detailed ? "   default" : "";
        case -3:
            return detailed ? "   default IP duplicate" : "   IP duplicate";
        case 5:
            return detailed ? "   default IP unreachable" : "   IP unreachable";
        case -6:
            return detailed ? "   default IP unreachable and duplicate"
                            : "   IP unreachable and duplicate";
        case 6:
            return "   unknow device";
        // Codes outside -6..6 land here, and this text has two leading spaces where the others
        // have three.
        default:
            return "  unknow error";
    }
}

std::string DeviceItemText(const DeviceEntry& row, int listDetail) {
    std::string item = row.Address;
    if (listDetail == kListDetailed) item += "  " + row.Module + " - " + row.Description;
    return item + StatusSuffix(row.Status, listDetail);
}

// Always uses the detailed wording, which never leaves a status empty, then strips its leading
// spaces: status 3 gives "crash and IP unreachable", and 1 gives "normal".
std::string DeviceKindText(int32_t status) {
    const std::string suffix = StatusSuffix(status, kListDetailed);
    const size_t start = suffix.find_first_not_of(' ');
    return start == std::string::npos ? "" : suffix.substr(start);
}

std::string DeviceCountText(int32_t count) {
    // Zero and negative counts also take the singular: 0 gives "0 device found".
    return std::to_string(count) + (count <= 1 ? " device found" : " devices found");
}

}  // namespace fw
