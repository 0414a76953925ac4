/*
 * A pure mapping from a listed router's status, the package's images, the settings flags and the
 * emptiness of two boxes to a SelectEffect. Fields left unset tell the window to leave that part
 * as it is.
 */
#include "app/select_rule.h"

namespace fw {

SelectEffect SelectFor(int32_t status, uint16_t haveFiles, uint8_t flags, bool fileBoxEmpty,
                       bool passwordEmpty) {
    // Bit 0x10 of the settings flags marks a user release.
    const bool userRelease = flags & 0x10;
    // Layout for a router that takes a password: the password row only in a
    // user release, the file row only when the package brings no images.
    const LayoutMode passwordLayout =
        haveFiles == 1 ? (userRelease ? LayoutMode::PasswordRow : LayoutMode::NeitherRow)
                       : (userRelease ? LayoutMode::PasswordAndFile : LayoutMode::FileRow);
    SelectEffect e;
    switch (status) {
        case 0:
            // Status 0 takes no password. Upgrade is disabled only when both the file box and the
            // package are empty.
            e.method = 1;
            e.layoutMode = haveFiles == 1 ? LayoutMode::NeitherRow : LayoutMode::FileRow;
            if (fileBoxEmpty && haveFiles == 0) {
                e.upgradeEnabled = false;
                e.status = kSelectFilesText;
            } else {
                e.upgradeEnabled = true;
                e.status = kPressUpgradeText;
            }
            return e;
        case 1:
        case 2:
        case 6:
            e.enablePassword = true;
            // Status 6 uses method 3; statuses 1 and 2 use method 2.
            e.method = status == 6 ? 3 : 2;
            e.layoutMode = passwordLayout;
            // Without images or a chosen file, upgradeEnabled stays unset, so the button is left
            // as it was.
            if (haveFiles != 1 && fileBoxEmpty) {
                e.status = kSelectFilesText;
                return e;
            }
            // An empty password changes only the prompt; Upgrade is still enabled.
            e.status = passwordEmpty ? kInputPasswordText : kPressUpgradeText;
            e.upgradeEnabled = true;
            return e;
        case 3:
            e.upgradeEnabled = false;
            e.layoutMode = haveFiles == 1 ? LayoutMode::NeitherRow : LayoutMode::FileRow;
            return e;
        case 4:
            e.upgradeEnabled = false;
            // Status 4 keeps the password layout but does not enable the field.
            e.layoutMode = passwordLayout;
            return e;
        default:
            // Any other status disables Upgrade, leaves the layout and status alone, and keeps
            // method 0.
            e.upgradeEnabled = false;
            return e;
    }
}

}  // namespace fw
