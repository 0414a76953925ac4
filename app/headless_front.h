// The front end of a run without a window (--json, FWUPGRADE_HEADLESS): the
// session's controls are plain values, its lines, status and progress go to
// the automation output, its boxes answer themselves. Needs no display: a
// QCoreApplication runs it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/front_view.h"
#include "platform/automation.h"
#include "platform/qt/qt_seams.h"

namespace fw {

class Session;

class HeadlessFront : public FrontView {
  public:
    explicit HeadlessFront(Automation& automation);
    ~HeadlessFront() override;

    void setSession(Session* session) { session_ = session; }
    // As the window's first showing: the session is activated from the
    // event loop.
    void open();

    LogPane& logPane() override { return *log_; }
    StatusLine& statusLine() override { return *status_; }
    ProgressBar& progressMeter() override { return *progress_; }
    Dialogs& boxes() override { return *boxes_; }
    std::string routerText() const override { return router_; }
    void setRouterText(const std::string& text) override;
    void listRouters(const std::vector<std::string>& items) override;
    int listedRouters() const override { return static_cast<int>(items_.size()); }
    void focusRouter() override {}
    std::string password() const override { return password_; }
    void setPassword(const std::string& text) override;
    void enablePassword() override {}
    std::string fileText() const override { return file_; }
    void setFileText(const std::string& text) override { file_ = text; }
    // Nobody is there to choose.
    std::vector<std::string> chooseFiles() override { return {}; }
    bool upgradeOffered() const override { return upgradeOffered_; }
    void offerUpgrade(bool offered) override { upgradeOffered_ = offered; }
    void offerExit(bool) override {}
    void showRows(const Layout&, bool) override {}
    void showTitle(const std::string&) override {}
    bool isOpen() const override { return open_; }
    // Ends the event loop once the session lets it close.
    void closeFront() override;

  private:
    Session* session_ = nullptr;
    std::unique_ptr<QtLogPane> log_;
    std::unique_ptr<QtStatusLine> status_;
    std::unique_ptr<QtProgressBar> progress_;
    std::unique_ptr<QtDialogs> boxes_;
    std::string router_, password_, file_;
    std::vector<std::string> items_;
    bool upgradeOffered_ = false;
    bool open_ = false;
};

}  // namespace fw
