// How a message box looks: the icon its meaning calls for and the title it
// carries. The callers give text, caption and buttons; most give no icon.
#pragma once

#include <string>

#include "platform/ui_seams.h"

namespace fw {

// The program's name, for windows and boxes that have no caption of their own.
inline constexpr const char* kProgramName = "Firmware Upgrade";

// The icon for a box: the caller's, or one read from the caption and buttons
// (warnings, successes, failures, questions; a plain notice is a warning, as
// the boxes without a meaning of their own refuse something the user asked).
Icon BoxIcon(const std::string& caption, Buttons buttons, Icon given);

// The title bar text: the caption, or the program's name when there is none.
std::string BoxTitle(const std::string& caption);

}  // namespace fw
