// What a session shows and reads: the main window's controls, or a run
// without a window's plain values. The session decides; the view only
// holds and shows.
#pragma once

#include <string>
#include <vector>

#include "app/layout_modes.h"

namespace fw {

class LogPane;
class StatusLine;
class ProgressBar;
class Dialogs;

class FrontView {
  public:
    virtual ~FrontView() = default;

    // Where the session's lines, status, progress and boxes go.
    virtual LogPane& logPane() = 0;
    virtual StatusLine& statusLine() = 0;
    virtual ProgressBar& progressMeter() = 0;
    virtual Dialogs& boxes() = 0;

    // The IP box, as typed or chosen (a listed item carries the router's
    // details after its address). A new text selects the router, as typing
    // does.
    virtual std::string routerText() const = 0;
    virtual void setRouterText(const std::string& text) = 0;
    // The search's items, sorted: the first becomes the IP box's text
    // without selecting it (the caller selects once, after the fill).
    virtual void listRouters(const std::vector<std::string>& items) = 0;
    virtual int listedRouters() const = 0;
    virtual void focusRouter() = 0;

    // A new password is as a typed one.
    virtual std::string password() const = 0;
    virtual void setPassword(const std::string& text) = 0;
    virtual void enablePassword() = 0;

    virtual std::string fileText() const = 0;
    virtual void setFileText(const std::string& text) = 0;
    // The files Browse chose; none when cancelled.
    virtual std::vector<std::string> chooseFiles() = 0;

    virtual bool upgradeOffered() const = 0;
    virtual void offerUpgrade(bool offered) = 0;
    virtual void offerExit(bool offered) = 0;

    virtual void showRows(const Layout& layout, bool romWindow) = 0;
    virtual void showTitle(const std::string& title) = 0;

    // Whether the front end is there (shown and not yet closed).
    virtual bool isOpen() const = 0;
    // Closes the front end; the session's closing() may keep it open.
    virtual void closeFront() = 0;
};

}  // namespace fw
