#include "app/layout_modes.h"

namespace fw {

std::optional<Layout> LayoutFor(int mode, const RowHeights& rows, int fullHeight, bool logShown,
                                const Layout& current) {
    Layout l = current;
    if (mode == 6) {
        if (logShown) return std::nullopt;
        l.height += rows.log;
        l.logTop = l.progressTop + rows.progress;
        l.logShown = true;
        return l;
    }
    if (mode == 7) {
        if (!logShown) return std::nullopt;
        l.height -= rows.log;
        l.logShown = false;
        return l;
    }
    if (mode < 1 || mode > 5) return std::nullopt;

    l.passwordShown = mode == 1 || mode == 3 || mode == 5;
    l.fileShown = mode == 1 || mode == 2 || mode == 3;
    // Rows stack in order; a hidden row takes no room.
    int top = 0;
    l.searchTop = top;
    top += rows.search;
    if (l.passwordShown) {
        l.passwordTop = top;
        top += rows.password;
    }
    if (l.fileShown) {
        l.fileTop = top;
        top += rows.file;
    }
    l.toolTop = top;
    top += rows.tool;
    l.progressTop = top;
    top += rows.progress;
    l.logTop = top;

    if (mode == 1) {
        l.logShown = true;
        l.height = fullHeight;
        return l;
    }
    int height = fullHeight + 4;
    if (!l.passwordShown) height -= rows.password;
    if (!l.fileShown) height -= rows.file;
    if (!logShown) height -= rows.log;
    l.logShown = logShown;
    l.height = height;
    return l;
}

}  // namespace fw
