// For tests of the window in a lab, with no one at the screen:
// FWUPGRADE_TEST_CLOSE_ON_USR1=<file> makes SIGUSR1 close the window as its
// title bar's close button does, and the box that asks whether to give up a
// run in hand is answered by clicking its OK button; the moment of that
// click (microseconds since the epoch) is written to <file>. The test knows
// when the window was asked to close and when the user's answer came.
#pragma once

class QWidget;

namespace fw {

// Once per process; nothing unless the variable names a file.
void CloseOnUsr1IfAsked(QWidget* window);

}  // namespace fw
