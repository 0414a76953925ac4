// The main window's layout modes as a pure function: which rows show. The
// rows stack in the window's own layout, which takes the height they need.
#pragma once

#include <optional>

namespace fw {

enum class LayoutMode {
    AllRows,          // the password and file rows, and the log
    FileRow,          // the file row, no password row
    PasswordAndFile,  // both rows
    NeitherRow,       // neither the password nor the file row
    PasswordRow,      // the password row, no file row
    ShowLog,
    HideLog,
};

struct Layout {
    bool passwordShown = true;
    bool fileShown = true;
    bool logShown = true;
};

// The layout that `mode` gives from `current`, or nothing when the mode does
// not apply (ShowLog with the log already shown, HideLog with it hidden).
// The modes that choose rows keep the log as `logShown` says, AllRows shows
// it; they do not apply the show-log flag themselves (see the caller).
std::optional<Layout> LayoutFor(LayoutMode mode, bool logShown, const Layout& current);

}  // namespace fw
