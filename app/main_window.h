// The main window: router choice, password, file choice, Upgrade and Exit,
// the progress bar, the System Log and the status bar. What they do is the
// session's; the window shows it.
#pragma once

#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "app/front_view.h"
#include "app/session.h"
#include "app/window_controls.h"
#include "platform/qt/qt_seams.h"

namespace fw {

class BatchWindow;
class SearchWindow;

class MainWindow : public QWidget, public WindowControls, public FrontView {
    Q_OBJECT
  public:
    explicit MainWindow(Automation& automation, QWidget* parent = nullptr);
    ~MainWindow() override;

    Session& session() { return *session_; }
    WindowStart& start() { return session_->start(); }
    UpgradeRun& run() { return session_->run(); }
    // The windows and transports created after this one.
    void setRefreshForm(SearchWindow* form);
    void setFtp(FtpTransport* ftp) { session_->setFtp(ftp); }
    void setTftpForm(TftpUpgrade* form) { session_->setTftp(form); }
    // Chooses files for Browse; the file dialog unless a test sets another.
    void setFileChooser(std::function<QStringList()> chooser) { chooseFiles_ = std::move(chooser); }

    // The session's actions, as the window's controls call them.
    void selectRouter() { session_->selectRouter(); }
    void lookUpTypedRouter() { session_->lookUpTypedRouter(); }
    void refreshClicked() { session_->refreshClicked(); }
    void browseClicked() { session_->browseClicked(); }
    void upgradeClicked() { session_->upgradeClicked(); }
    void exitClicked() { session_->exitClicked(); }
    void engineeringKey(int key, bool alt) { session_->engineeringKey(key, alt); }
    void applyLayout(LayoutMode mode) { session_->applyLayout(mode); }
    void setTitle(const std::string& title) { session_->setTitle(title); }
    void enterRomMode() { session_->enterRomMode(); }
    void closeWindow() { session_->closeWindow(); }
    void Terminate() { session_->Terminate(); }
    ExitStatus exitStatus() const { return session_->exitStatus(); }
    // "Upgrade several...": the routers found, each by a run of its own.
    BatchWindow* upgradeSeveral();

    LogPane& log() { return session_->log(); }
    StatusLine& status() { return session_->status(); }
    ProgressBar& progress() { return session_->progress(); }
    Dialogs& dialogs() { return session_->dialogs(); }
    void setDialogs(Dialogs* dialogs) { session_->setDialogs(dialogs); }
    UpgradeRequest upgradeRequest() { return session_->upgradeRequest(); }

    // The view.
    LogPane& logPane() override { return *logPane_; }
    StatusLine& statusLine() override { return *statusLine_; }
    ProgressBar& progressMeter() override { return *progressBar_; }
    Dialogs& boxes() override { return *dialogs_; }
    std::string routerText() const override;
    void setRouterText(const std::string& text) override;
    void listRouters(const std::vector<std::string>& items) override;
    int listedRouters() const override;
    void focusRouter() override;
    std::string password() const override;
    void setPassword(const std::string& text) override;
    void enablePassword() override;
    std::string fileText() const override;
    void setFileText(const std::string& text) override;
    std::vector<std::string> chooseFiles() override;
    bool upgradeOffered() const override;
    void offerUpgrade(bool offered) override;
    void offerExit(bool offered) override;
    void showRows(const Layout& layout, bool romWindow) override;
    void showTitle(const std::string& title) override;
    bool isOpen() const override { return isVisible(); }
    void closeFront() override { close(); }

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    // The controls, the seams over them and the session that uses them.
    std::unique_ptr<Session> makeSession();
    bool eventFilter(QObject* watched, QEvent* event) override;

    Automation& automation_;
    std::unique_ptr<QtLogPane> logPane_;
    std::unique_ptr<QtStatusLine> statusLine_;
    std::unique_ptr<QtProgressBar> progressBar_;
    std::unique_ptr<QtDialogs> dialogs_;
    std::unique_ptr<Session> session_;
    std::function<QStringList()> chooseFiles_;
    BatchWindow* batchWindow_ = nullptr;

  public:
    // The session's fields, under the names the window had.
    uint16_t& ListDetail;
    bool& LogShown;
    PackageTable& packageTable;
};

}  // namespace fw
