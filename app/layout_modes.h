// The main window's seven layout modes as a pure function: which rows show,
// where each row's top is, and how tall the window becomes.
#pragma once

#include <optional>

namespace fw {

struct RowHeights {
    int search = 57;
    int password = 41;
    int file = 57;
    int tool = 41;
    int progress = 25;
    int log = 137;
};

struct Layout {
    bool passwordShown = true;
    bool fileShown = true;
    bool logShown = true;
    int searchTop = 0;
    int passwordTop = 0;
    int fileTop = 0;
    int toolTop = 0;
    int progressTop = 0;
    int logTop = 0;
    int height = 0;
};

// The layout that `mode` (1-7) gives from `current`, or nothing when the mode
// does not apply (6 with the log already shown, 7 with it hidden, unknown
// modes). Modes 2-5 keep the log when `logShown`; they do not apply the
// show-log flag themselves (see the caller).
std::optional<Layout> LayoutFor(int mode, const RowHeights& rows, int fullHeight, bool logShown,
                                const Layout& current);

}  // namespace fw
