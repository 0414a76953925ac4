// Checks made before anything is sent to a router: every image the run will
// send can be read and is not too large for the method that sends it, and a
// ROM read has somewhere to put its data. A problem found later, halfway
// through a login or an upload, would leave the router waiting and say less
// about why.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/run_codes.h"
#include "package/package_table.h"
#include "platform/ui_seams.h"
#include "tftp/tftp_options.h"

namespace fw {

// What the system says about a file: errno of stat or open (0 when both
// succeeded), what kind of file it is and its size.
struct FileFacts {
    int error = 0;
    bool folder = false;
    bool regular = true;
    int64_t size = 0;
};
FileFacts LookAt(const std::string& path);

// The largest image a method (1 TFTP, 2 or 133 HTTP, 3 FTP) can send; no
// limit for any other value. TFTP's depends on the block size asked for.
int64_t ImageSizeLimit(uint16_t method, const TftpOptions& tftp = {});

// The log line that says why an image cannot be sent, or "".
std::string ImageProblem(const std::string& path, const FileFacts& facts, int64_t limit);

// How a run ends when an image it would send cannot be sent: the line that
// names the file and the reason, then what the sending method itself says
// of an image it cannot send, and its box.
struct PreflightFailure {
    std::vector<std::string> lines;  // System Log lines, in order
    std::string status;              // "" leaves the status line as it is
    std::string boxText;
    std::string boxCaption;
    Buttons buttons = Buttons::Ok;
    Icon icon = Icon::None;
};

// The first image that `method` would send to a router with ROM ID `romId`
// (as the upload selection rule picks them) and cannot, or nothing when all
// can. `interactive`: the user is there to read a TFTP failure's warning;
// `tftp`: what the run asks of TFTP (its block size sets the size limit).
std::optional<PreflightFailure> PreflightImages(const PackageTable& table, const std::string& romId,
                                                UpgradeMethod method, bool interactive,
                                                const TftpOptions& tftp);

void TellPreflightFailure(const PreflightFailure& failure, LogPane& log, StatusLine& status,
                          Dialogs& dialogs);

}  // namespace fw
