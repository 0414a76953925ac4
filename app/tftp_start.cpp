// Where the Upgrade action hands a router in recovery mode to TFTP.
#include "app/upgrade_form.h"

namespace fw {

void TUpgradeForm1::StartTftp() {
    // The TFTP transfer is not part of this build yet: the attempt fails at
    // once, as a router that refused the image would make it fail.
    log().append("TFTP upgrade is not available in this build");
    UpgradeState = 13;
    stopCounter = kTftpFailed;
}

std::string TUpgradeForm1::TftpUpgradedSections() const { return ""; }

}  // namespace fw
