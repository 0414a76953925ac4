/*
 * Maps a layout mode and the current layout to which rows show, with no side effects.
 */
#include "app/layout_modes.h"

namespace fw {

std::optional<Layout> LayoutFor(LayoutMode mode, bool logShown, const Layout& current) {
    Layout l = current;
    switch (mode) {
        case LayoutMode::ShowLog:
            // ShowLog and HideLog change only logShown in `current`, and give nothing when
            // `logShown` already agrees.
            if (logShown) return std::nullopt;
            l.logShown = true;
            return l;
        case LayoutMode::HideLog:
            if (!logShown) return std::nullopt;
            l.logShown = false;
            return l;
        case LayoutMode::AllRows:
            // AllRows ignores both `logShown` and `current`. The other row modes take the log from
            // `logShown` and ignore `current`.
            return Layout{true, true, true};
        case LayoutMode::FileRow:
            return Layout{false, true, logShown};
        case LayoutMode::PasswordAndFile:
            return Layout{true, true, logShown};
        case LayoutMode::NeitherRow:
            return Layout{false, false, logShown};
        case LayoutMode::PasswordRow:
            return Layout{true, false, logShown};
    }
    return std::nullopt;
}

}  // namespace fw
