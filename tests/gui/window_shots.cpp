// Puts the windows in their main states on a real display and saves each,
// with its window frame, as a PNG: window_shots <folder> [point size].
// Run it through scripts/window-shots.sh: it starts a private display and a
// window manager, in a network namespace of its own (the search window
// broadcasts).
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <cstdio>

#include "app/main_window.h"
#include "app/window_start.h"
#include "discovery/search_window.h"
#include "platform/qt/window_look.h"
#include "tests/gui/run_driver.h"

namespace fw {
namespace {

class AllAnswer : public IcmpEcho {
  public:
    bool Echo(const std::string&, const std::function<void()>&) override { return true; }
};

QString g_folder;

void Settle(int ms = 400) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void Shoot(QWidget* window, const char* name) {
    Settle();
    const QRect frame = window->frameGeometry();
    const QPixmap shot =
        window->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    const QString path = g_folder + "/" + name + ".png";
    if (!shot.save(path)) std::fprintf(stderr, "window_shots: cannot write %s\n", qPrintable(path));
    std::printf("%s %dx%d\n", qPrintable(path), frame.width(), frame.height());
}

// Shoots the next box once it is up (a run's box comes when its queued end
// is handled), and answers it.
void ShootNextBox(const char* name, int tries = 100) {
    QTimer::singleShot(tries == 100 ? 0 : 50, [name, tries] {
        QWidget* box = QApplication::activeModalWidget();
        if (!box) {
            if (tries > 0) ShootNextBox(name, tries - 1);
            return;
        }
        Shoot(box, name);
        static_cast<QMessageBox*>(box)->done(QMessageBox::Cancel);
    });
}

// Shows a box as the program would and shoots it before answering it.
void ShootBox(Dialogs& dialogs, const char* name, const std::string& text,
              const std::string& caption, Buttons buttons, bool safe = false) {
    ShootNextBox(name);
    if (safe)
        dialogs.askSafely(text, caption, buttons, Icon::Warning, Answer::Cancel);
    else
        dialogs.messageBox(text, caption, buttons, Icon::None);
}

// The search window, shot from outside while the search holds the thread.
void ShootSearch(SearchWindow& refresh, const QString& folder) {
    refresh.setWindowMs(2500);
    QProcess::startDetached(
        "sh", {"-c",
               "sleep 1.2; import -frame -window \"$(xdotool search --name 'Searching for "
               "installed' | head -n 1)\" \"$0\"",
               folder + "/search.png"});
    refresh.exec();
    std::printf("%s\n", qPrintable(folder + "/search.png"));
}

int Run(const QString& folder) {
    g_folder = folder;
    Automation automation(false, nullptr, nullptr);
    AllAnswer echo;
    MainWindow form(automation);
    SearchWindow refresh(echo, automation, &form);
    form.setRefreshForm(&refresh);
    form.start().CommandLineMode = true;  // activation sets the start layout only
    for (const char* line : {kVersionLine, kBuildLine}) form.log().append(line);
    form.show();
    Settle();

    // A search found three routers; the normal one is selected.
    form.run().settings.HaveFiles = 1;
    refresh.devices.AddReply(ProbeKind::Discovery, "192.168.123.254", true,
                             {"ZEPH0001", "Zephyr office router"});
    refresh.devices.AddReply(ProbeKind::Crash, "192.168.0.1", true, {"", ""});
    refresh.devices.AddReply(ProbeKind::DefaultAddress, "192.168.1.254", false, {"", ""});
    form.listRouters(refresh.ListItems(form.status(), form.ListDetail));
    form.selectRouter();
    form.routerBox->setEditText("192.168.123.254   normal");
    Shoot(&form, "window-select");

    // The engineering view: the log and the detailed list.
    form.engineeringKey(Qt::Key_F1, true);
    form.listRouters(refresh.ListItems(form.status(), form.ListDetail));
    form.routerBox->setCurrentIndex(
        form.routerBox->findText("192.168.123.254", Qt::MatchStartsWith));
    form.passwordEdit->setText("admin");
    Shoot(&form, "window-detailed");

    // An upgrade on its way.
    test::RunDriver driver(form);
    driver.startTransfer(UpgradeMethod::Http, "192.168.123.254");
    form.progress().setMax(100);
    form.progress().setPosition(0);
    form.progress().advance(42);
    form.status().setText("Beginning Upgrade. Do Not Exit Until Upgrade Complete !");
    Shoot(&form, "window-running");
    ShootBox(form.dialogs(), "box-close",
             "Upgrade Not complete, Do you really want to exit program ?", "Upgrade Warning",
             Buttons::OkCancel, true);

    // The router refused the image: the run shows its box.
    ShootNextBox("box-failure");
    TransportResult refused;
    refused.lastError = "HTTP upgrade Failure !";
    driver.http.end(refused);
    Settle();
    form.upgradeButton->setEnabled(true);
    Shoot(&form, "window-failed");
    ShootBox(form.dialogs(), "box-stalled",
             "Upgrade Abnormal Terminate and Please ReRun the program to ReUpgrade",
             "HTTP Upgrade Failure", Buttons::Ok);
    ShootBox(form.dialogs(), "box-success", "Recover Complete !", "Recover Success", Buttons::Ok);
    ShootBox(form.dialogs(), "box-nocaption", "Could not detect upgrade method !", "", Buttons::Ok);

    ShootSearch(refresh, folder);

    // A ROM download.
    form.enterRomMode();
    refresh.devices.AddReply(ProbeKind::Discovery, "192.168.123.254", true,
                             {"ZEPH0001", "Zephyr office router"});
    form.listRouters(refresh.ListItems(form.status(), form.ListDetail));
    form.routerBox->setCurrentIndex(
        form.routerBox->findText("192.168.123.254", Qt::MatchStartsWith));
    form.log().append("Try FTP Get Method first...");
    form.progress().setMax(100);
    form.progress().setPosition(0);
    form.progress().advance(100);
    form.log().append("Get ROM data success");
    Shoot(&form, "window-rom");

    form.closeWindow();
    return 0;
}

}  // namespace
}  // namespace fw

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: window_shots <folder> [point size]\n");
        return 2;
    }
    QApplication app(argc, argv);
    fw::UseApplicationIcon();
    if (argc > 2) {
        QFont font = QApplication::font();
        font.setPointSize(std::atoi(argv[2]));
        QApplication::setFont(font);
    }
    QDir().mkpath(argv[1]);
    return fw::Run(QString::fromLocal8Bit(argv[1]));
}
