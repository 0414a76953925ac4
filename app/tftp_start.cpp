// Where the Upgrade action hands a router in recovery mode to TFTP.
#include "app/upgrade_form.h"
#include "tftp/tftp_form.h"

namespace fw {

void TUpgradeForm1::StartTftp() {
    if (!tftp_) return;
    tftp_->StartTftpUpgrade(stopCounter, UpgradeState, log(), status(), progress(), packageTable,
                            SelectedIP, SelectedInfo, TftpFileOpen);
}

std::string TUpgradeForm1::TftpUpgradedSections() const {
    return tftp_ ? tftp_->UpgradedSections : std::string();
}

}  // namespace fw
