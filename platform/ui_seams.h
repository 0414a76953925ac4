// The seams through which every transport and reader reports to the user.
// Transports never see widgets: the main window hands them these, backed by
// Qt adapters (platform/qt) in the program and by recording doubles in tests.
#pragma once

#include <string>

namespace fw {

class LogPane {
  public:
    virtual ~LogPane() = default;
    // Appends one whole line to the System Log.
    virtual void append(const std::string& line) = 0;
};

class StatusLine {
  public:
    virtual ~StatusLine() = default;
    virtual void setText(const std::string& text) = 0;
};

class ProgressBar {
  public:
    virtual ~ProgressBar() = default;
    virtual void setMax(int max) = 0;
    virtual void setPosition(int position) = 0;
    virtual void advance(int by) = 0;
    // The run failed: the bar empties until the next run sets it.
    virtual void showFailure() { setPosition(0); }
};

enum class Buttons { Ok, OkCancel, YesNo, YesNoCancel, Yes };
enum class Icon { None, Information, Warning, Error, Question };
enum class Answer { Ok, Cancel, Yes, No };

// The first button of a set: what a headless run answers.
inline Answer FirstButton(Buttons b) {
    return (b == Buttons::Ok || b == Buttons::OkCancel) ? Answer::Ok : Answer::Yes;
}

class Dialogs {
  public:
    virtual ~Dialogs() = default;
    // A modal message box; returns the button pressed.
    virtual Answer messageBox(const std::string& text, const std::string& caption, Buttons buttons,
                              Icon icon) = 0;
    // A question whose first answer ends or interrupts running work: `safe`
    // is the default button and what Escape gives. Where boxes are not
    // shown to a user it is an ordinary message box.
    virtual Answer askSafely(const std::string& text, const std::string& caption, Buttons buttons,
                             Icon icon, Answer safe) {
        (void)safe;
        return messageBox(text, caption, buttons, icon);
    }
};

}  // namespace fw
