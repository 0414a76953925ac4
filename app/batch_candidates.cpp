/*
 * Turns each row of a search's device table into a batch candidate, with the image the package
 * table's upload rule picks for that router. It also lists the window's run options that each
 * router's run repeats.
 */
#include "app/batch_candidates.h"

#include "package/upload_selection.h"
#include "platform/self_exe.h"

namespace fw {

std::vector<BatchCandidate> BatchCandidates(const DeviceTable& devices, const PackageTable& table) {
    std::vector<BatchCandidate> out;
    for (int i = 0; i < devices.DeviceCount; ++i) {
        const DeviceEntry& row = devices.row(i);
        // A negative status is taken by its magnitude, so both signs of a crash status mean
        // recovery.
        const int32_t status = row.Status < 0 ? -row.Status : row.Status;
        BatchCandidate c;
        c.address = row.Address;
        c.module = row.Module;
        c.description = row.Description;
        c.recovery = status == kStatusCrash || status == kStatusCrashUnreachable;
        const std::vector<int32_t> rows =
            RowsToSend(c.recovery ? kTftpSelection : kHttpSelection, table, row.Module);
        if (rows.size() == 1) {
            c.image = table.Entries[static_cast<size_t>(rows[0])].Path;
            c.imageNote = FileNamePart(c.image);
        } else {
            // The image stays empty. Zero rows give "none", three give "3 images".
            c.imageNote = rows.empty() ? "none" : std::to_string(rows.size()) + " images";
        }
        out.push_back(std::move(c));
    }
    return out;
}

std::vector<std::string> BatchRunOptions(const RunSettings& run) {
    std::vector<std::string> o;
    if (!run.Interface.empty()) o.insert(o.end(), {"--interface", run.Interface});
    // The confirm wait is passed only when it was asked for. The expected text is passed
    // independently of it.
    if (run.Confirm.asked()) o.push_back("--confirm=" + std::to_string(run.Confirm.seconds));
    if (!run.Confirm.expect.empty()) o.insert(o.end(), {"--expect", run.Confirm.expect});
    return o;
}

}  // namespace fw
