// The real main window and search window: what Select, Refresh, Enter,
// Browse, Exit, the close query and the engineering keys do.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QStatusBar>
#include <QTimer>
#include <QTreeWidget>
#include <set>

#include <QTest>

#include "app/batch_window.h"
#include "app/main_window.h"
#include "app/window_start.h"
#include "discovery/search_window.h"
#include "engine/advice.h"
#include "ftp/ftp_transport.h"
#include "package/message_entry_format.h"
#include "package/message_window.h"
#include "package/package_format.h"
#include "platform/qt/log_view.h"
#include "platform/qt/modal_wait.h"
#include "platform/recording_seams.h"
#include "platform/temp_dir.h"
#include "tests/ftp/sim_ftp.h"
#include "tests/gui/gui_env.h"
#include "tests/gui/run_driver.h"

namespace fw {
namespace {

class FakeEcho : public IcmpEcho {
  public:
    std::set<std::string> answering;
    std::function<void()> during;  // runs inside each echo, as the search waits
    bool Echo(const std::string& a, const std::function<void()>&) override {
        if (during) during();
        return answering.count(a) > 0;
    }
};

class MainWindowTest : public ::testing::Test {
  protected:
    MainWindowTest()
        : automation_(true, nullptr, nullptr),
          form_(automation_),
          refresh_(echo_, automation_, &form_) {
        form_.setRefreshForm(&refresh_);
        form_.setDialogs(&dialogs_);
        fullHeight_ = form_.height();  // every row shown
        refresh_.setWindowMs(20);
    }

    void AddRouter(ProbeKind kind, const std::string& address, bool pinged) {
        refresh_.devices.AddReply(kind, address, pinged, {"ZEPH0001", "router"});
    }
    std::string Status() { return form_.statusBar->currentMessage().toStdString(); }
    void Key(QWidget* w, int key, Qt::KeyboardModifiers mods) {
        QKeyEvent e(QEvent::KeyPress, key, mods);
        QCoreApplication::sendEvent(w, &e);
    }

    // A listed router that answers, and a transfer to it by `method`.
    bool StartTransfer(UpgradeMethod method) {
        if (!refresh_.devices.IsKnownAddress("192.0.2.1"))
            AddRouter(ProbeKind::Discovery, "192.0.2.1", true);
        echo_.answering.insert("192.0.2.1");
        return driver_.startTransfer(method, "192.0.2.1");
    }
    TransportResult Failed(const char* why) {
        TransportResult r;
        r.lastError = why;
        return r;
    }

    Automation automation_;
    FakeEcho echo_;
    MainWindow form_;
    int fullHeight_ = 0;
    SearchWindow refresh_;
    RecordingDialogs dialogs_;
    test::RunDriver driver_{form_};
};

TEST_F(MainWindowTest, SelectSetsMethodLayoutAndStatusByRouterStatus) {
    form_.run().settings.HaveFiles = 1;  // user release (0x10) by default
    AddRouter(ProbeKind::Discovery, "192.0.2.1", true);
    AddRouter(ProbeKind::Crash, "192.0.2.2", true);
    AddRouter(ProbeKind::Crash, "192.0.2.3", false);

    form_.routerBox->setEditText("192.0.2.1");
    EXPECT_EQ(form_.run().settings.Method, UpgradeMethod(2));
    EXPECT_TRUE(form_.passwordEdit->isEnabled());
    EXPECT_FALSE(form_.passwordGroup->isHidden()) << "layout 5 shows the password row";
    EXPECT_TRUE(form_.fileGroup->isHidden());
    EXPECT_EQ(Status(), "Please input the password");
    EXPECT_TRUE(form_.upgradeButton->isEnabled());

    form_.passwordEdit->setText("secret");
    EXPECT_EQ(Status(), "Confirm your password and press Upgrade button to upgrade");

    form_.routerBox->setEditText("192.0.2.2   crash");
    EXPECT_EQ(form_.run().settings.Method, UpgradeMethod(1));
    EXPECT_TRUE(form_.passwordGroup->isHidden()) << "layout 4";
    EXPECT_EQ(Status(), "Press Upgrade Button To Upgrade Router");
    EXPECT_TRUE(form_.upgradeButton->isEnabled());

    form_.routerBox->setEditText("192.0.2.3   crash and IP unreachable");
    EXPECT_EQ(form_.run().settings.Method, UpgradeMethod(0));
    EXPECT_FALSE(form_.upgradeButton->isEnabled());

    // An address that is not listed changes nothing.
    form_.routerBox->setEditText("198.51.100.1");
    EXPECT_EQ(form_.run().settings.Method, UpgradeMethod(0));
}

TEST_F(MainWindowTest, RouterInRecoveryWithoutImagesAsksForFiles) {
    form_.run().settings.HaveFiles = 0;
    AddRouter(ProbeKind::Crash, "192.0.2.2", true);
    form_.routerBox->setEditText("192.0.2.2");
    EXPECT_EQ(Status(), "Please select the upgrade files");
    EXPECT_FALSE(form_.upgradeButton->isEnabled());
    EXPECT_FALSE(form_.fileGroup->isHidden()) << "layout 2 shows the file row";

    form_.setFileChooser([] { return QStringList{"/fw/a.bin", "/fw/b.bin"}; });
    form_.browseClicked();
    EXPECT_TRUE(form_.upgradeButton->isEnabled());
    EXPECT_EQ(form_.fileNameEdit->text(), "/fw/a.bin; /fw/b.bin; ");
    ASSERT_EQ(form_.packageTable.Count, 2);
    EXPECT_EQ(form_.packageTable.Entries[1].Attribute, 0x080D);
    EXPECT_EQ(form_.packageTable.Entries[1].Kind, 1);
    EXPECT_EQ(form_.run().settings.HaveFiles, 0) << "Browse leaves HaveFiles alone";
}

TEST_F(MainWindowTest, BrowseTakesAtMostSixtyFourFiles) {
    QStringList many;
    for (int i = 0; i < 70; ++i) many << QString("/fw/%1.bin").arg(i);
    form_.setFileChooser([many] { return many; });
    form_.browseClicked();
    EXPECT_EQ(form_.packageTable.Count, 64);
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    EXPECT_EQ(dialogs_.boxes[0].text, "Max Add File is 64");
    EXPECT_TRUE(form_.fileNameEdit->text().endsWith("/fw/63.bin; "));

    // Cancel changes nothing.
    form_.setFileChooser([] { return QStringList{}; });
    form_.browseClicked();
    EXPECT_EQ(form_.packageTable.Count, 64);
}

TEST_F(MainWindowTest, ExitRefusesWhileAnUpgradeRuns) {
    form_.show();
    ASSERT_TRUE(StartTransfer(UpgradeMethod::Tftp));
    ASSERT_EQ(form_.run().state(), UpgradeState::TftpRunning);
    dialogs_.boxes.clear();
    form_.exitClicked();
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    EXPECT_EQ(dialogs_.boxes[0].text, "Don't Exit Upgrade Program When upgrade Not Complete !");
    EXPECT_EQ(dialogs_.boxes[0].caption, "Upgrade Not Complete");
    EXPECT_TRUE(form_.isVisible());
    EXPECT_TRUE(form_.run().timer()->isActive()) << "the watchdog runs again";
    EXPECT_TRUE(form_.exitButton->isEnabled());

    // The title-bar close, answered Cancel.
    dialogs_.answers = {Answer::Cancel};
    form_.close();
    EXPECT_TRUE(form_.isVisible());
    EXPECT_EQ(dialogs_.boxes.back().text,
              "Upgrade Not complete, Do you really want to exit program ?");
    EXPECT_EQ(dialogs_.boxes.back().buttons, Buttons::OkCancel);
    EXPECT_TRUE(form_.run().timer()->isActive());

    // After a failed upgrade Exit says so and closes.
    driver_.tftp.end(Failed("no reply"));
    ASSERT_TRUE(test::RunDriver::until([this] { return !form_.run().active(); }));
    EXPECT_EQ(form_.run().state(), UpgradeState::TftpFailed);
    form_.exitClicked();
    EXPECT_EQ(dialogs_.boxes.back().text, "Upgrade Not Success, Please Run Again !");
    EXPECT_EQ(dialogs_.boxes.back().caption, "Upgrade Failure");
    EXPECT_FALSE(form_.isVisible());
}

TEST_F(MainWindowTest, ExitDuringEachRunningStateKeepsTheWindow) {
    form_.show();
    for (UpgradeMethod method : {UpgradeMethod::Tftp, UpgradeMethod::Http, UpgradeMethod::Ftp}) {
        SCOPED_TRACE(int(method));
        ASSERT_TRUE(StartTransfer(method));
        EXPECT_TRUE(IsRunning(form_.run().state()));
        dialogs_.boxes.clear();
        form_.exitClicked();
        ASSERT_EQ(dialogs_.boxes.size(), 1u);
        EXPECT_EQ(dialogs_.boxes[0].caption, "Upgrade Not Complete");
        EXPECT_TRUE(form_.isVisible());
        if (method != UpgradeMethod::Ftp) form_.run().cancel();
    }
    // Done states close without a word.
    TransportResult stored;
    stored.status = TransportStatus::Ok;
    stored.lastError = "Upgrade Successfully !";
    driver_.ftp.end(stored);
    ASSERT_TRUE(test::RunDriver::until([this] { return !form_.run().active(); }));
    EXPECT_EQ(form_.run().state(), UpgradeState::FtpDone);
    dialogs_.boxes.clear();
    form_.exitClicked();
    EXPECT_TRUE(dialogs_.boxes.empty());
    EXPECT_FALSE(form_.isVisible());
}

// Exit answered while the FTP job ends: the run is over, so nothing starts
// the stop timer again (it would empty the bar and close the window later).
TEST_F(MainWindowTest, ExitAnsweredAfterTheRunEndedLeavesNoTimerRunning) {
    form_.show();
    ASSERT_TRUE(StartTransfer(UpgradeMethod::Ftp));
    TransportResult stored;
    stored.status = TransportStatus::Ok;
    stored.lastError = "Upgrade Successfully !";
    // The job ends while the box is up, as the user reads it.
    QTimer::singleShot(0, &form_, [this, stored] { driver_.ftp.end(stored); });
    dialogs_.onBox = [] { QTest::qWait(50); };
    form_.exitClicked();
    dialogs_.onBox = nullptr;
    ASSERT_FALSE(form_.run().active());
    EXPECT_FALSE(form_.run().timer()->isActive());
}

// A stall cancels the job before its box: whatever the job still does is
// not shown, and the program ends failed.
TEST_F(MainWindowTest, WatchdogFailsAStalledUpgradeBeforeItsBox) {
    for (UpgradeMethod method : {UpgradeMethod::Http, UpgradeMethod::Ftp}) {
        SCOPED_TRACE(int(method));
        // Attended, and activated before the run: nothing else ends the window.
        Automation attended(false, nullptr, nullptr);
        MainWindow form(attended);
        SearchWindow refresh(echo_, attended, &form);
        form.setRefreshForm(&refresh);
        RecordingDialogs dialogs;
        form.setDialogs(&dialogs);
        test::RunDriver driver(form);
        form.start().CommandLineMode = true;  // activation only sets the layout
        form.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return form.passwordGroup->isHidden(); }, 5000));
        refresh.devices.AddReply(ProbeKind::Discovery, "192.0.2.1", true, {"ZEPH0001", "router"});
        echo_.answering.insert("192.0.2.1");
        ASSERT_TRUE(driver.startTransfer(method, "192.0.2.1"));
        test::FakeTransport& job = method == UpgradeMethod::Http ? driver.http : driver.ftp;
        form.run().settings.StopLimit = 3;
        bool cancelledFirst = false;
        dialogs.onBox = [&] {
            cancelledFirst = !job.running();
            // The job's own end, had it not been cancelled: "Success".
            TransportResult late;
            late.status = TransportStatus::Ok;
            late.lastError = "Upgrade Successfully !";
            job.end(late);
            QCoreApplication::processEvents();
        };
        form.run().tick();
        form.run().tick();
        EXPECT_TRUE(dialogs.boxes.empty());
        form.run().tick();
        ASSERT_EQ(dialogs.boxes.size(), 1u)
            << dialogs.boxes.back().caption << ": " << dialogs.boxes.back().text;
        EXPECT_EQ(dialogs.boxes[0].caption,
                  method == UpgradeMethod::Http ? "HTTP Upgrade Failure" : "FTP Upgrade Failure");
        EXPECT_TRUE(cancelledFirst);
        QTest::qWait(50);  // the window closes once back in the loop
        EXPECT_EQ(dialogs.boxes.size(), 1u)
            << dialogs.boxes.back().caption << ": " << dialogs.boxes.back().text;
        EXPECT_FALSE(form.isVisible());
        EXPECT_EQ(form.exitStatus(), kExitRunFailed);
        EXPECT_EQ(form.run().outcome().kind, OutcomeKind::Stalled);
    }
}

TEST(QtSeams, LogLinesReachThePaneAndAutomationInOrder) {
    std::FILE* out = std::tmpfile();
    Automation automation(true, out, nullptr);
    LogView memo;
    QtLogPane log(&memo, automation);
    QStatusBar bar;
    QtStatusLine status(&bar, automation);
    log.append("one");
    status.setText("busy");
    status.setText("busy");  // the same text again is not a new line
    log.append("two");
    log.append("three");
    log.flush();
    EXPECT_EQ(memo.toPlainText().toStdString(), "one\ntwo\nthree");
    EXPECT_EQ(bar.currentMessage().toStdString(), "busy");
    automation.flush();
    std::rewind(out);
    char buf[256] = {};
    size_t n = std::fread(buf, 1, sizeof buf - 1, out);
    EXPECT_EQ(std::string(buf, n), "log: one\nstatus: busy\nlog: two\nlog: three\n");
    std::fclose(out);
}

// A transfer's log: every line kept in order, the view following the end,
// and any line shown when scrolled to.
TEST(QtSeams, LogViewKeepsEveryLineAndShowsItWhenScrolledTo) {
    Automation quiet(false, nullptr, nullptr);
    LogView memo;
    memo.resize(400, 111);
    memo.show();
    QtLogPane log(&memo, quiet);
    constexpr int kLines = 40000;
    for (int i = 0; i < kLines; ++i) {
        log.append("Recv : " + std::to_string(i));
        if (i % 1000 == 999) log.flush();  // batches, as the timer makes them
    }
    log.flush();
    ASSERT_EQ(memo.lineCount(), kLines);
    for (int i : {0, 1, 12345, kLines - 1})
        EXPECT_EQ(memo.line(i).toStdString(), "Recv : " + std::to_string(i));
    QScrollBar* bar = memo.verticalScrollBar();
    EXPECT_EQ(bar->value(), bar->maximum()) << "the view follows new lines";
    EXPECT_GT(bar->maximum(), kLines - 20);
    bar->setValue(12345);
    EXPECT_EQ(memo.firstVisibleLine(), 12345);
    log.append("late");
    log.flush();
    EXPECT_EQ(memo.firstVisibleLine(), 12345) << "a reader scrolled back is not moved";
    EXPECT_EQ(memo.line(kLines).toStdString(), "late");

    memo.appendPlainText(QString::fromUtf8("two\nlines \xc3\xa9"));
    EXPECT_EQ(memo.line(kLines + 2).toStdString(), "lines \xc3\xa9");
    QKeyEvent all(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier);
    QCoreApplication::sendEvent(&memo, &all);
    EXPECT_EQ(memo.selectedText(), memo.toPlainText());
    EXPECT_TRUE(memo.toPlainText().startsWith("Recv : 0\nRecv : 1\n"));
}

// A search's listening window: timers and posted events (painting) go on
// during it, and the whole window is spent.
TEST(QtSeams, WaitRepaintingRunsTheEventLoopForTheWholeWindow) {
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start(5);
    bool posted = false;
    QMetaObject::invokeMethod(
        &timer, [&posted] { posted = true; }, Qt::QueuedConnection);
    QElapsedTimer clock;
    clock.start();
    WaitRepainting(150);
    EXPECT_GE(clock.elapsed(), 150);
    EXPECT_GE(ticks, 5) << "the event loop was not running";
    EXPECT_TRUE(posted);
}

// A failed run ends with its advice in the System Log, after the run's own
// lines, and on the status line when the router said nothing of its own.
TEST_F(MainWindowTest, AFailedRunEndsWithItsAdvice) {
    form_.show();
    ASSERT_TRUE(StartTransfer(UpgradeMethod::Http));
    driver_.http.end(Failed(""));
    const auto advised = [this] { return form_.logView->toPlainText().contains("Advice : "); };
    ASSERT_TRUE(test::RunDriver::until(advised)) << form_.logView->toPlainText().toStdString();
    std::string words;
    for (const AdviceEntry& e : AdviceTable())
        if (e.id == "transfer.failed") words = e.text;
    const QString log = form_.logView->toPlainText();
    EXPECT_TRUE(log.endsWith(QString::fromStdString("\nAdvice : " + words))) << log.toStdString();
    EXPECT_EQ(Status(), words);
}

TEST_F(MainWindowTest, CloseAfterAFailedUpgradeWarns) {
    form_.show();
    ASSERT_TRUE(StartTransfer(UpgradeMethod::Http));
    driver_.http.end(Failed("HTTP upgrade Failure !"));
    ASSERT_TRUE(test::RunDriver::until([this] { return !form_.run().active(); }));
    EXPECT_EQ(form_.run().state(), UpgradeState::HttpFailed);
    // The router's words stay on the status line; the log names the target.
    EXPECT_EQ(Status(), "HTTP upgrade Failure !");
    dialogs_.boxes.clear();
    form_.close();
    EXPECT_FALSE(form_.isVisible());
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    EXPECT_EQ(dialogs_.boxes[0].text, "Upgrade Not success, please Run again !");
    EXPECT_EQ(dialogs_.boxes[0].caption, "Upgrade Warning");
}

TEST_F(MainWindowTest, EngineeringKeys) {
    form_.run().settings.HaveFiles = 1;
    form_.applyLayout(LayoutMode::NeitherRow);
    ASSERT_TRUE(form_.logGroup->isHidden());
    const int height = form_.height();
    Key(form_.exitButton, Qt::Key_F1, Qt::NoModifier);
    EXPECT_FALSE(form_.LogShown) << "without Alt nothing happens";

    Key(form_.exitButton, Qt::Key_F1, Qt::AltModifier | Qt::ShiftModifier);
    EXPECT_TRUE(form_.LogShown);
    EXPECT_FALSE(form_.logGroup->isHidden());
    EXPECT_EQ(form_.height(), height + form_.logGroup->height()) << "grows by the log row";
    EXPECT_EQ(form_.ListDetail, 222);

    form_.run().timer()->start();
    Key(form_.exitButton, Qt::Key_F5, Qt::AltModifier);
    EXPECT_FALSE(form_.run().timer()->isActive());

    Key(form_.exitButton, Qt::Key_F2, Qt::AltModifier);
    EXPECT_FALSE(form_.LogShown);
    EXPECT_TRUE(form_.logGroup->isHidden());
    EXPECT_EQ(form_.ListDetail, 111);

    Key(form_.exitButton, Qt::Key_F3, Qt::AltModifier);
    EXPECT_EQ(form_.run().settings.HaveFiles, 0);
    EXPECT_FALSE(form_.passwordGroup->isHidden());
    EXPECT_FALSE(form_.fileGroup->isHidden());
    EXPECT_EQ(form_.height(), fullHeight_);
}

TEST_F(MainWindowTest, ShowLogFlagKeepsTheLogInEveryLayout) {
    form_.run().settings.Flags = 0x9F | 0x20;
    form_.applyLayout(LayoutMode::FileRow);
    EXPECT_TRUE(form_.LogShown);
    EXPECT_FALSE(form_.logGroup->isHidden());
    EXPECT_EQ(form_.ListDetail, 222);
    form_.applyLayout(LayoutMode::NeitherRow);
    EXPECT_FALSE(form_.logGroup->isHidden());
}

TEST_F(MainWindowTest, RefreshWithNoRouterAndEnterOnAnAddressThatOnlyAnswersEcho) {
    if (!test::g_isolatedNetwork) GTEST_SKIP() << "no private network namespace for a broadcast";
    form_.run().settings.HaveFiles = 0;
    form_.refreshClicked();
    EXPECT_EQ(Status(), "0 device found");
    EXPECT_EQ(form_.routerBox->count(), 0);
    EXPECT_FALSE(form_.upgradeButton->isEnabled());
    EXPECT_FALSE(form_.fileGroup->isHidden()) << "layout 2 without images";

    echo_.answering = {"192.0.2.77"};
    form_.routerBox->setEditText("192.0.2.77");
    // Typed keys reach the combo box (the line edit is its focus proxy's inside).
    QTest::keyClick(form_.routerBox, Qt::Key_Return);
    ASSERT_EQ(form_.routerBox->count(), 1);
    EXPECT_EQ(form_.routerBox->itemText(0).toStdString(), "192.0.2.77   unknow device");
    EXPECT_EQ(Status(), "Please select the upgrade files");
    EXPECT_EQ(form_.run().settings.Method, UpgradeMethod(3));
    EXPECT_TRUE(form_.passwordEdit->isEnabled());
}

// The start-up search for an address from the command line holds the
// thread's input: Upgrade is not offered while it runs, and is again after.
TEST_F(MainWindowTest, UpgradeIsNotOfferedDuringTheStartUpSearch) {
    if (!test::g_isolatedNetwork) GTEST_SKIP() << "no private network namespace for a search";
    form_.start().CommandLineMode = true;
    form_.routerBox->setEditText("192.0.2.77");
    form_.upgradeButton->setEnabled(true);
    echo_.answering = {"192.0.2.77"};
    std::vector<bool> offered;
    echo_.during = [&] { offered.push_back(form_.upgradeButton->isEnabled()); };
    form_.start().activate();
    echo_.during = nullptr;
    ASSERT_FALSE(offered.empty()) << "the search pinged nothing";
    for (bool o : offered) EXPECT_FALSE(o);
    EXPECT_TRUE(form_.upgradeButton->isEnabled());
}

// While a run is in hand, nothing the user does opens the way to a second
// one or reaches the run: typing a password leaves Upgrade disabled, and
// Browse, Refresh and Enter in the IP box are refused, the bar kept.
TEST_F(MainWindowTest, NothingReopensUpgradeWhileARunIsInHand) {
    auto* password = form_.findChild<QLineEdit*>("PasswordComBox");
    auto* upgrade = form_.findChild<QPushButton*>("Upgrade");
    auto* browse = form_.findChild<QPushButton*>("Browse");
    auto* refresh = form_.findChild<QPushButton*>("IPReFresh");
    ASSERT_TRUE(password && upgrade && browse && refresh);
    form_.show();
    // A search window that would open is counted and closed before it searches.
    int searches = 0;
    struct NoSearch : QObject {
        int* count;
        SearchWindow* window;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() != QEvent::Show) return false;
            ++*count;
            QTimer::singleShot(0, window, [w = window] { w->reject(); });
            return true;
        }
    } noSearch;
    noSearch.count = &searches;
    noSearch.window = &refresh_;
    refresh_.installEventFilter(&noSearch);
    for (UpgradeMethod method : {UpgradeMethod::Tftp, UpgradeMethod::Http, UpgradeMethod::Ftp}) {
        SCOPED_TRACE(int(method));
        ASSERT_TRUE(StartTransfer(method));
        EXPECT_FALSE(upgrade->isEnabled());
        form_.progress().setMax(10);
        form_.progress().setPosition(4);
        QTest::keyClicks(password, "x");
        EXPECT_FALSE(upgrade->isEnabled());
        const int files = form_.packageTable.Count;
        form_.setFileChooser([] { return QStringList{"/fw/a.bin", "/fw/b.bin"}; });
        QTest::mouseClick(browse, Qt::LeftButton);
        EXPECT_FALSE(upgrade->isEnabled());
        EXPECT_EQ(form_.packageTable.Count, files) << "Browse reached the run's table";
        QTest::mouseClick(refresh, Qt::LeftButton);
        EXPECT_EQ(searches, 0) << "Refresh opened the search inside the run";
        if (test::g_isolatedNetwork) {  // a search that went ahead would send
            form_.lookUpTypedRouter();
            ASSERT_EQ(refresh_.devices.DeviceCount, 1);
            EXPECT_EQ(refresh_.devices.row(0).Module, "ZEPH0001") << "Enter searched again";
        }
        EXPECT_EQ(form_.progressBar->maximum(), 10) << "the run's bar was reset";
        EXPECT_TRUE(form_.run().active());
        form_.run().cancel();
        password->clear();
    }
    // Once the run is over the password edit opens the way again.
    QTest::keyClicks(password, "y");
    EXPECT_TRUE(upgrade->isEnabled());
}

// Closing during an FTP upgrade: once the user has said OK the FTP job
// stops, and no box follows the close query.
TEST_F(MainWindowTest, ClosingDuringFtpStopsTheJobAndShowsNothingMore) {
    if (!test::g_isolatedNetwork) GTEST_SKIP() << "no private network namespace";
    sim::FtpSimOptions slow;
    slow.replyDelay = std::chrono::milliseconds(150);
    test::SimFtp router(slow);
    FtpTransport ftp;
    form_.setFtp(&ftp);
    form_.run().settings.FtpPort = router.port();
    std::string error;
    auto dir = TempDir::Create(TempRootFromEnvironment(), &error);
    ASSERT_TRUE(dir) << error;
    QStringList files;
    for (const char* name : {"a.bin", "b.bin"}) {
        const std::string path = dir->path() + "/" + name;
        test::WriteBytes(path, std::vector<uint8_t>(1000, 7));
        files << QString::fromStdString(path);
    }
    echo_.answering = {"127.0.0.1"};
    AddRouter(ProbeKind::Discovery, "127.0.0.1", true);
    form_.run().settings.MethodFirst = true;
    form_.run().settings.Order = MethodOrder::FtpFirst;
    form_.show();
    QTest::keyClicks(form_.findChild<QComboBox*>("IPComBox")->lineEdit(), "127.0.0.1");
    QTest::keyClicks(form_.findChild<QLineEdit*>("PasswordComBox"), "admin");
    form_.setFileChooser([files] { return files; });
    QTest::mouseClick(form_.findChild<QPushButton*>("Browse"), Qt::LeftButton);

    dialogs_.answers = {Answer::Ok};
    QTimer::singleShot(400, &form_, [this] { form_.close(); });
    QTest::mouseClick(form_.findChild<QPushButton*>("Upgrade"), Qt::LeftButton);
    EXPECT_TRUE(form_.run().active()) << "the job goes on in the event loop";
    EXPECT_TRUE(QTest::qWaitFor([this] { return !form_.isVisible(); }, 5000));
    // Time for whatever the job would still have done.
    const size_t boxes = dialogs_.boxes.size();
    QTest::qWait(600);
    EXPECT_EQ(dialogs_.boxes.size(), boxes);

    ASSERT_FALSE(dialogs_.boxes.empty());
    EXPECT_EQ(dialogs_.boxes.back().text,
              "Upgrade Not complete, Do you really want to exit program ?")
        << dialogs_.boxes.front().caption << ": " << dialogs_.boxes.front().text << " / "
        << form_.logView->toPlainText().toStdString();
    EXPECT_FALSE(form_.run().active());
    EXPECT_LT(router->stored().size(), 2u) << "the job went on after the close";
    form_.setFtp(nullptr);
}

// A message the upload stops at is shown by the run, in a window of its
// own, while the window's thread goes on; its upload goes on once it closes.
// Closing the main window while a message is up ends the run at once: the
// message window goes, its upload is not told to go on, and a message the
// upload still asks for afterwards is not shown.
TEST_F(MainWindowTest, ClosingDuringAMessageEndsTheRunAtOnce) {
    form_.show();
    ASSERT_TRUE(StartTransfer(UpgradeMethod::Http));
    ASSERT_TRUE(driver_.http.report && driver_.http.report->showMessage);
    auto message = [](const char* caption, uint16_t liveTime) {
        MessageEntryFields f;
        f.name = "NOTE";
        f.caption = caption;
        f.liveTime = liveTime;
        f.text = {'h', 'i'};
        MessageFile m;
        EXPECT_EQ(BuildMessageEntry(f, m.data), "");
        m.attribute = ATTR_MESSAGE | ATTR_DEFAULT;
        m.mode = kFtpMode;
        m.path = std::string("/pkg/") + caption;
        return m;
    };
    int resumed = 0;
    driver_.http.report->showMessage(message("First", 2), [&] { ++resumed; });
    ASSERT_TRUE(test::RunDriver::until([] { return MessageWindow::current() != nullptr; }));
    EXPECT_EQ(form_.run().phase(), RunPhase::Message);
    EXPECT_EQ(form_.run().state(), UpgradeState::HttpRunning);
    EXPECT_EQ(MessageWindow::current()->caption(), "First");
    ASSERT_TRUE(test::RunDriver::until([&] { return resumed == 1; }));
    EXPECT_EQ(form_.run().phase(), RunPhase::Http);

    driver_.http.report->showMessage(message("Second", 0), [&] { resumed += 10; });
    ASSERT_TRUE(test::RunDriver::until([] { return MessageWindow::current() != nullptr; }));
    EXPECT_EQ(MessageWindow::current()->caption(), "Second");
    dialogs_.answers = {Answer::Ok};
    QElapsedTimer t;
    t.start();
    form_.close();
    EXPECT_EQ(MessageWindow::current(), nullptr);
    EXPECT_FALSE(form_.isVisible());
    EXPECT_FALSE(form_.run().active());
    EXPECT_LT(t.elapsed(), 500);
    EXPECT_EQ(form_.run().outcome().kind, OutcomeKind::Cancelled);
    EXPECT_EQ(dialogs_.boxes.back().text,
              "Upgrade Not complete, Do you really want to exit program ?");

    // The upload, not stopped yet in its own time, asks for the next one.
    driver_.http.report->showMessage(message("Third", 0), [&] { resumed += 100; });
    QTest::qWait(300);
    EXPECT_EQ(MessageWindow::current(), nullptr);
    EXPECT_EQ(resumed, 1);
}

// "Upgrade several...": from the context menu or Ctrl+Shift+U, the routers
// of the last search, each with the image the files in hand hold for it by
// its method; the main window's own rows stay as they were.
TEST_F(MainWindowTest, UpgradeSeveralOffersTheRoutersFoundWithTheirImages) {
    form_.packageTable.add("/pkg/ZEPH0001-web.bin",
                           ATTR_UPGRADE | ATTR_NORMAL_CHECK | ATTR_ROMID_CHECK, 1);
    refresh_.devices.AddReply(ProbeKind::Discovery, "192.0.2.1", true, {"ZEPH0001", "v1"});
    refresh_.devices.AddReply(ProbeKind::Crash, "192.0.2.2", true, {"ZEPH0001", ""});
    refresh_.devices.AddReply(ProbeKind::Discovery, "192.0.2.3", true, {"OTHER9", "v1"});
    form_.passwordEdit->setText("secret");
    const QSize before = form_.size();

    auto* action = form_.findChild<QAction*>("upgradeSeveral");
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(form_.contextMenuPolicy(), Qt::ActionsContextMenu);
    EXPECT_EQ(action->shortcut(), QKeySequence("Ctrl+Shift+U"));
    action->trigger();
    auto* several = form_.findChild<BatchWindow*>();
    ASSERT_NE(several, nullptr);
    EXPECT_TRUE(several->isVisible());
    EXPECT_EQ(form_.size(), before);

    QTreeWidget* list = several->routerList();
    ASSERT_EQ(list->topLevelItemCount(), 3);
    struct Row {
        const char* address;
        const char* image;
        bool offered;
    };
    // The web image is not for the boot loader (TFTP) nor for another ROM ID.
    const Row rows[] = {{"192.0.2.1", "ZEPH0001-web.bin", true},
                        {"192.0.2.2", "none", false},
                        {"192.0.2.3", "none", false}};
    for (int i = 0; i < 3; ++i) {
        QTreeWidgetItem* item = list->topLevelItem(i);
        SCOPED_TRACE(rows[i].address);
        EXPECT_EQ(item->text(BatchWindow::Router).toStdString(), rows[i].address);
        EXPECT_EQ(item->text(BatchWindow::Image).toStdString(), rows[i].image);
        EXPECT_EQ(item->checkState(BatchWindow::Router) == Qt::Checked, rows[i].offered);
        EXPECT_EQ(item->flags().testFlag(Qt::ItemIsEnabled), rows[i].offered);
    }
    EXPECT_EQ(several->atOnceBox()->value(), 1);
    EXPECT_EQ(several->maxFailBox()->text(), "never");

    // Nothing checked: nothing starts.
    list->topLevelItem(0)->setCheckState(BatchWindow::Router, Qt::Unchecked);
    several->startButton()->click();
    EXPECT_EQ(several->runner(), nullptr);
    EXPECT_EQ(several->summaryLabel()->text(), "No router checked.");
    several->close();
}

}  // namespace
}  // namespace fw
