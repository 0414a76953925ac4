// The main window's controls, stacked in rows: built, named for scripts and
// tests, and shown or hidden by the layout modes.
#pragma once

#include "app/layout_modes.h"

class QBoxLayout;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QWidget;

namespace fw {

class LogView;

extern const char* const kPasswordStyle;
// Shown when the password field refuses a key.
extern const char* const kPasswordFullTip;

struct WindowControls {
    // Builds the rows into `window`, which takes the size they ask for and
    // so follows the user's font.
    void setupControls(QWidget* window);
    // Shows the rows of `layout`; a ROM download never shows the rows for
    // upgrading (the file box keeps its value).
    void showRows(QWidget* window, const Layout& layout, bool romWindow);

    QGroupBox* routerGroup = nullptr;
    QComboBox* routerBox = nullptr;
    QPushButton* refreshButton = nullptr;
    QGroupBox* passwordGroup = nullptr;
    QLineEdit* passwordEdit = nullptr;
    QGroupBox* fileGroup = nullptr;
    QLineEdit* fileNameEdit = nullptr;
    QPushButton* browseButton = nullptr;
    QGroupBox* buttonRow = nullptr;
    QPushButton* upgradeButton = nullptr;
    QPushButton* exitButton = nullptr;
    QGroupBox* progressGroup = nullptr;
    QProgressBar* progressBar = nullptr;
    QGroupBox* logGroup = nullptr;
    LogView* logView = nullptr;
    QStatusBar* statusBar = nullptr;

  private:
    // Router, password and file: what the user chooses.
    void addChoiceRows(QWidget* window, QBoxLayout* rows, int buttonWidth);
    // Upgrade and Exit, progress, the log and the status bar.
    void addRunRows(QWidget* window, QBoxLayout* rows, int buttonWidth);
    void nameControls();
};

}  // namespace fw
