// The HTTP upgrade: every image the selection rule picks for this router,
// back to back in one multipart POST to the router's upgrade page, then the
// router's verdict from the same connection. Runs on the upgrade worker
// thread and reports only through the seams, which must be safe to call
// from there.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "net/http_tool.h"
#include "package/message_entry.h"
#include "package/package_table.h"
#include "platform/ui_seams.h"

namespace fw {

// The pause between the last image and reading the verdict.
inline constexpr std::chrono::milliseconds kVerdictPause{300};

// 1 when the router reported success, -1 otherwise. The client's LastError
// holds the text to show, its UpgradedSections the section letters of the
// images sent and FilesSent their count. `stopCounter` is set to 0 after
// each image so the watchdog times each image, not the whole upload.
// `dialogs` and `showMessage` serve the message files the rule passes.
int32_t HttpUpgrade(THttpTool& client, std::atomic<uint16_t>& stopCounter, LogPane& log,
                    StatusLine& status, ProgressBar& progress, const PackageTable& table,
                    const std::string& ip, uint16_t port, const std::string& romId,
                    Dialogs& dialogs, MessagePresenter showMessage,
                    std::chrono::milliseconds verdictPause = kVerdictPause);

}  // namespace fw
