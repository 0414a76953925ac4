// For tests of the window in a lab, with no one at the screen:
// FWUPGRADE_TEST_CLOSE_ON_USR1=1 makes SIGUSR1 close the window as its title
// bar's close button does, and the box that asks whether to give up a run in
// hand is answered by clicking its OK button. The test then knows to the
// millisecond when the window was closed.
#pragma once

class QWidget;

namespace fw {

// Once per process; nothing unless the variable is 1.
void CloseOnUsr1IfAsked(QWidget* window);

}  // namespace fw
