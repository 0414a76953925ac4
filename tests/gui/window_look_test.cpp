// How the windows look at the user's font and answer the keyboard: nothing
// clipped, boxes with the right icon and default, the progress bar, the keys.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <functional>
#include <map>

#include "app/main_window.h"
#include "app/window_start.h"
#include "discovery/search_window.h"
#include "platform/box_look.h"
#include "platform/qt/window_look.h"
#include "platform/recording_seams.h"
#include "tests/gui/gui_env.h"
#include "tests/gui/run_driver.h"

namespace fw {
namespace {

// Echo ignores its address and callback and returns `answer`, which starts false, so no router
// answers until a test sets it true before starting an upgrade.
class NoEcho : public IcmpEcho {
  public:
    bool answer = false;
    bool Echo(const std::string&, const std::function<void()>&) override { return answer; }
};

// Widgets of `window` whose text gets less room than it asks for.
std::vector<std::string> Clipped(QWidget* window) {
    // Each entry reads as class name, quoted text and current size, such as "QPushButton
    // '&Upgrade' 60x24"; an empty result means every checked widget fits.
    std::vector<std::string> clipped;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        // isVisibleTo skips widgets hidden themselves or under a hidden parent, so rows the layout
        // has put away, such as the password row after activation, are not judged.
        if (!w->isVisibleTo(window)) continue;
        QString text;
        bool fits = true;
        if (auto* l = qobject_cast<QLabel*>(w)) {
            text = l->text();
            // A word-wrapped label may be narrower than its hint and still fit by growing taller,
            // so it is judged by the height it needs at its present width; other labels need both
            // hint dimensions.
            fits = l->wordWrap() ? l->heightForWidth(l->width()) <= l->height()
                                 : l->width() >= l->sizeHint().width() &&
                                       l->height() >= l->sizeHint().height();
        } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            text = b->text();
            fits = b->width() >= b->sizeHint().width() && b->height() >= b->sizeHint().height();
        } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
            text = g->title();
            // Group boxes are held only to their minimum size hint, a looser bound than the size
            // hint used for labels and buttons.
            fits = g->width() >= g->minimumSizeHint().width() &&
                   g->height() >= g->minimumSizeHint().height();
        } else {
            // Line edits, combo boxes, the progress bar and other widgets are not checked here.
            continue;
        }
        if (!fits) {
            clipped.push_back(w->metaObject()->className() + std::string(" '") +
                              text.toStdString() + "' " + std::to_string(w->width()) + "x" +
                              std::to_string(w->height()));
        }
    }
    return clipped;
}

// Shows the window and waits for its activation, which sets the start
// layout (the password row goes).
void ShowAndActivate(MainWindow& form) {
    form.show();
    // qWaitFor keeps the event loop running for up to 5000 ms; the password row going hidden is
    // the sign that activation has set the start layout.
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.passwordGroup->isHidden(); }, 5000));
}

// Runs `inspect` on the next modal box once it is up, then closes it with `key`.
void OnNextBox(const std::function<void(QMessageBox*)>& inspect, int key) {
    // The zero-delay timer fires only once control is back in an event loop, which is the modal
    // loop of the box the caller opens right after this returns.
    QTimer::singleShot(0, [inspect, key] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        inspect(box);
        // Return presses the box's default button and Escape its escape button, so `key` picks
        // which of the two the test exercises.
        QTest::keyClick(box, Qt::Key(key));
    });
}

class Window : public ::testing::Test {
  protected:
    // Members are built in declaration order, not this list's: the font first, then automation_,
    // echo_, form_, refresh_, dialogs_ and driver_ last.
    Window()
        : automation_(false, nullptr, nullptr), form_(automation_), refresh_(echo_, automation_) {
        form_.setRefreshForm(&refresh_);
        // RecordingDialogs keeps each box in `boxes` instead of showing it, so tests read captions
        // and texts without a modal loop.
        form_.setDialogs(&dialogs_);
        // Activation then only sets the start layout: nothing searches.
        form_.start().CommandLineMode = true;
    }
    // Restores the application font captured in font_ before any window was built.
    ~Window() override { QApplication::setFont(font_); }

    // The cast holds only while progress() is the Qt bar; its flush() pushes a pending position to
    // the widget before a test reads it.
    QtProgressBar& Bar() { return static_cast<QtProgressBar&>(form_.progress()); }
    void ShowAll() {
        ShowAndActivate(form_);
        form_.run().settings.HaveFiles = 1;
        // Alt+F3 gives the layout with every row, and it relies on HaveFiles being set just above.
        QTest::keyClick(form_.exitButton, Qt::Key_F3, Qt::AltModifier);  // every row
        QApplication::processEvents();
    }

    QFont font_ = QApplication::font();
    Automation automation_;
    NoEcho echo_;
    MainWindow form_;
    SearchWindow refresh_;
    RecordingDialogs dialogs_;
    // Declared last, the driver is destroyed first, so it cancels the run and unhooks its fakes
    // while form_ still exists.
    test::RunDriver driver_{form_};
};

// The parameter is a point size; the constructor sets it as the application font before the test
// body builds any window, so layouts start at that size.
class AtFontSize : public ::testing::TestWithParam<int> {
  protected:
    AtFontSize() {
        QFont f = saved_;
        f.setPointSize(GetParam());
        QApplication::setFont(f);
    }
    ~AtFontSize() override { QApplication::setFont(saved_); }
    // The default member initializer runs before the constructor body, so this holds the font from
    // before the change.
    QFont saved_ = QApplication::font();
};

// The window is built in the test body, after the fixture has changed the font, rather than in
// fixture members.
TEST_P(AtFontSize, NoTextIsClipped) {
    Automation automation(false, nullptr, nullptr);
    NoEcho echo;
    MainWindow form(automation);
    SearchWindow refresh(echo, automation);
    form.setRefreshForm(&refresh);
    RecordingDialogs dialogs;
    form.setDialogs(&dialogs);
    form.start().CommandLineMode = true;
    ShowAndActivate(form);
    form.run().settings.HaveFiles = 1;
    // The same full layout as Alt+F3, with the log shown too, so every row is judged.
    form.engineeringKey(Qt::Key_F3, true);  // every row, the log too
    QApplication::processEvents();
    // Comparing with an empty vector makes gtest print each clipped widget on failure.
    EXPECT_EQ(Clipped(&form), std::vector<std::string>{});

    // The window's own long status texts show whole.
    auto* bar = static_cast<ElidingStatusBar*>(form.statusBar);
    // These texts must show whole and without a tooltip at 9, 12 and 16 points.
    for (const char* text : {"Confirm your password and press Upgrade button to upgrade",
                             "Beginning Upgrade. Do Not Exit Until Upgrade Complete !",
                             "Please Wait for Searching Router..."}) {
        form.status().setText(text);
        EXPECT_EQ(bar->shownText().toStdString(), text);
        EXPECT_TRUE(bar->toolTip().isEmpty());
    }
    // A text longer than any window: elided, and whole in the tooltip.
    const std::string longText(300, 'x');
    form.status().setText(longText);
    // Three hundred characters exceed any window, so the bar shows fewer and the tooltip carries
    // the full text.
    EXPECT_LT(bar->shownText().size(), 300);
    EXPECT_EQ(bar->toolTip().toStdString(), longText);

    // A detailed device item shows whole in the address box.
    refresh.devices.AddReply(ProbeKind::Discovery, "192.168.123.254", false,
                             {"ZEPH0001", "Zephyr office router"});
    form.listRouters(refresh.ListItems(form.status(), 222));
    // Gives the window 50 ms to widen to the longer detailed item before the line edit is
    // measured.
    QTest::qWait(50);  // the window widens
    const QString item = form.routerBox->currentText();
    ASSERT_TRUE(item.contains("Zephyr office router")) << item.toStdString();
    EXPECT_GE(form.routerBox->lineEdit()->width(),
              form.routerBox->lineEdit()->fontMetrics().horizontalAdvance(item));
    // Cursor position 0 keeps the start of the item, the address, in view if the edit has to
    // scroll.
    EXPECT_EQ(form.routerBox->lineEdit()->cursorPosition(), 0) << "the address leads";

    // The search window, while it shows (it searches a private network).
    if (test::g_isolatedNetwork) {
        // A 20 ms search time lets the window close on its own; the wait below allows up to 5000
        // ms for that.
        refresh.setWindowMs(20);
        refresh.show();
        EXPECT_EQ(Clipped(&refresh), std::vector<std::string>{});
        EXPECT_TRUE(QTest::qWaitFor([&] { return !refresh.isVisible(); }, 5000));
    }

    // A narrow box still shows its whole caption.
    QtDialogs real(&form, automation);
    // Armed before messageBox, which blocks in the box's loop until this callback presses Return.
    OnNextBox(
        [](QMessageBox* box) {
            const int caption = box->fontMetrics().horizontalAdvance("Recover Success");
            // The box must be wider than its caption by four line heights, not merely as wide as
            // the caption.
            EXPECT_GT(box->width(), caption + 4 * box->fontMetrics().height());
            EXPECT_EQ(Clipped(box), std::vector<std::string>{});
        },
        Qt::Key_Return);
    real.messageBox("Recover Complete !", "Recover Success", Buttons::Ok, Icon::None);
}

// Runs NoTextIsClipped three times, at 9, 12 and 16 points.
INSTANTIATE_TEST_SUITE_P(Points, AtFontSize, ::testing::Values(9, 12, 16));

TEST_F(Window, IsPaintedBeforeActivationChangesIt) {
    // Activation hides the password row; the first frame must come before.
    std::optional<bool> passwordInFirstFrame;
    // Returning false lets each paint go through; the filter only notices it.
    struct Watch : QObject {
        std::function<void()> onPaint;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) onPaint();
            return false;
        }
    } watch;
    watch.onPaint = [&] {
        // Only the first paint is recorded: once the optional holds a value, later frames leave it
        // unchanged.
        if (!passwordInFirstFrame) passwordInFirstFrame = !form_.passwordGroup->isHidden();
    };
    form_.installEventFilter(&watch);
    ShowAndActivate(form_);
    form_.removeEventFilter(&watch);
    ASSERT_TRUE(passwordInFirstFrame.has_value()) << "no frame painted";
    EXPECT_TRUE(*passwordInFirstFrame);
    // Together with the check above, this shows the first frame had the password row and
    // activation hid it only afterwards.
    EXPECT_TRUE(form_.passwordGroup->isHidden()) << "activation ran after the frame";
}

TEST_F(Window, ClosingMidUpgradeDefaultsToCancelWithAWarning) {
    form_.setDialogs(nullptr);  // the real boxes
    ShowAll();
    // The address must answer the echo and be listed for startTransfer to get a transfer under
    // way.
    echo_.answer = true;
    refresh_.devices.AddReply(ProbeKind::Discovery, "192.0.2.1", true, {"M", "router"});
    ASSERT_TRUE(driver_.startTransfer(UpgradeMethod::Http, "192.0.2.1"));
    // Both the default and the escape button must be Cancel, so either key leaves the window open
    // and the upgrade going.
    for (int key : {Qt::Key_Return, Qt::Key_Escape}) {
        OnNextBox(
            [](QMessageBox* box) {
                EXPECT_EQ(box->text().toStdString(),
                          "Upgrade Not complete, Do you really want to exit program ?");
                EXPECT_EQ(box->windowTitle().toStdString(), "Upgrade Warning");
                EXPECT_EQ(box->icon(), QMessageBox::Warning);
                EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Cancel));
                EXPECT_EQ(box->escapeButton(), box->button(QMessageBox::Cancel));
                EXPECT_EQ(box->buttons().size(), 2);
            },
            key);
        // close() raises the warning box, which the armed timer inspects and answers with `key`.
        form_.close();
        EXPECT_TRUE(form_.isVisible()) << "key " << key << " keeps the upgrade";
    }
    // The run is cancelled first, so no transfer is going when the window is finally closed.
    form_.run().cancel();
    form_.closeWindow();
}

// BoxIcon picks the icon from the caption and buttons when none is given; the last case shows a
// given icon is kept.
TEST(BoxLook, IconFollowsTheMeaning) {
    struct Case {
        const char* caption;
        Buttons buttons;
        Icon given;
        Icon want;
    };
    const Case cases[] = {
        {"Upgrade Warning", Buttons::OkCancel, Icon::None, Icon::Warning},
        {"Function Waring", Buttons::OkCancel, Icon::None, Icon::Warning},
        {"Recover Success", Buttons::Ok, Icon::None, Icon::Information},
        {"Success", Buttons::Ok, Icon::None, Icon::Information},
        {"HTTP Upgrade Failure", Buttons::Ok, Icon::None, Icon::Error},
        {"Authentication Failed", Buttons::Ok, Icon::None, Icon::Error},
        {"Function Error", Buttons::YesNoCancel, Icon::None, Icon::Error},
        {"Version Not support", Buttons::Ok, Icon::None, Icon::Error},
        {"", Buttons::Ok, Icon::None, Icon::Error},
        {"Upgrade Not Complete", Buttons::Ok, Icon::None, Icon::Warning},
        {"upgrade file not found", Buttons::Ok, Icon::None, Icon::Warning},
        {"Router information not found", Buttons::Ok, Icon::None, Icon::Warning},
        {"Upgrade Again", Buttons::Ok, Icon::None, Icon::Warning},
        {"Continue", Buttons::YesNo, Icon::None, Icon::Question},
        {"Add AppendFile Error", Buttons::Ok, Icon::Warning, Icon::Warning},
    };
    // Streaming the caption names the failing case in the test output.
    for (const Case& c : cases)
        EXPECT_EQ(BoxIcon(c.caption, c.buttons, c.given), c.want) << c.caption;
    // An empty caption gets the program name as the title; any other caption is used as it stands.
    EXPECT_EQ(BoxTitle(""), kProgramName);
    EXPECT_EQ(BoxTitle("Failure"), "Failure");
}

TEST_F(Window, BoxesCarryTheProgramNameAndIcons) {
    // The icon is installed before the windows' and the box's icons are checked.
    UseApplicationIcon();
    EXPECT_FALSE(form_.windowIcon().isNull());
    EXPECT_FALSE(refresh_.windowIcon().isNull());
    QtDialogs real(&form_, automation_);
    OnNextBox(
        [](QMessageBox* box) {
            EXPECT_EQ(box->windowTitle().toStdString(), kProgramName);
            EXPECT_EQ(box->icon(), QMessageBox::Critical);
            EXPECT_FALSE(box->windowIcon().isNull());
            // Buttons carry no icons of their own.
            for (QAbstractButton* b : box->buttons()) EXPECT_TRUE(b->icon().isNull());
        },
        Qt::Key_Return);
    // Return on an Ok-only box gives Answer::Ok; the empty caption gives the program name as title
    // and, as in the table above, the error icon.
    EXPECT_EQ(real.messageBox("Bad request", "", Buttons::Ok, Icon::None), Answer::Ok);
}

TEST_F(Window, ProgressStartsAtZeroShowsPercentAndEmptiesOnFailure) {
    ShowAll();
    EXPECT_EQ(form_.progressBar->value(), 0);
    EXPECT_EQ(form_.progressBar->text().toStdString(), "0%");

    // A run that succeeds fills the bar.
    form_.progress().setMax(200);
    form_.progress().setPosition(0);
    form_.progress().advance(200);
    // Without flush the widget may still show the earlier value.
    Bar().flush();
    EXPECT_EQ(form_.progressBar->text().toStdString(), "100%");

    // The same image again: the transfer sets its size and 0, and the bar is
    // empty at once, not full until the router answers the first block.
    form_.progress().setMax(200);
    form_.progress().setPosition(0);
    EXPECT_EQ(form_.progressBar->value(), 0);
    // Filling the bar again means the next Upgrade's reset to 0 is seen, not assumed.
    form_.progress().setPosition(200);
    Bar().flush();

    // The next Upgrade starts from 0 at once, before any transfer.
    echo_.answer = true;
    refresh_.devices.AddReply(ProbeKind::Discovery, "192.0.2.1", true, {"M", "router"});
    form_.routerBox->setEditText("192.0.2.1");
    const size_t boxesBefore = dialogs_.boxes.size();
    form_.upgradeClicked();  // no image: it stops at "select the upgrade file"
    // until() keeps the event loop running for up to 2000 ms; counting from boxesBefore ignores
    // boxes recorded earlier.
    ASSERT_TRUE(test::RunDriver::until([&] { return dialogs_.boxes.size() > boxesBefore; }));
    EXPECT_EQ(form_.progressBar->value(), 0);
    EXPECT_EQ(dialogs_.boxes.back().text, "Please select the upgrade file");

    // A run that stalls after sending everything does not end on a full bar.
    form_.progress().setMax(10);
    form_.progress().setPosition(10);
    Bar().flush();
    // The bar is full before the stalled run starts, so emptying it later is visible.
    ASSERT_EQ(form_.progressBar->value(), 10);
    // With StopLimit 1, the single tick() below is enough for the run to end with the HTTP failure
    // box.
    form_.run().settings.StopLimit = 1;
    form_.packageTable.clear();
    ASSERT_TRUE(driver_.startTransfer(UpgradeMethod::Http, "192.0.2.1"));
    form_.progress().setMax(10);
    form_.progress().setPosition(10);
    Bar().flush();
    form_.run().tick();
    EXPECT_EQ(dialogs_.boxes.back().caption, "HTTP Upgrade Failure");
    EXPECT_EQ(form_.progressBar->value(), 0);
    // Waits 80 ms for any progress still queued, then checks that the bar is still 0.
    QTest::qWait(80);  // nor does a step still on its way fill it again
    EXPECT_EQ(form_.progressBar->value(), 0);
}

TEST_F(Window, AltFunctionKeysWorkWhereverTheFocusIs) {
    ShowAll();
    form_.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form_));
    // Alt+F2 first hides the log, so each pass of the loop starts from the same state.
    QTest::keyClick(&form_, Qt::Key_F2, Qt::AltModifier);
    ASSERT_FALSE(form_.LogShown);
    auto* ipBox = form_.findChild<QComboBox*>("IPComBox");
    auto* fileBox = form_.findChild<QLineEdit*>("UpdateFileName");
    auto* refresh = form_.findChild<QPushButton*>("IPReFresh");
    ASSERT_TRUE(ipBox && fileBox && refresh);
    // Focus sits in turn in the combo's line edit, the file line edit and a push button; the Alt
    // keys must reach the window from each.
    for (QWidget* focus : {static_cast<QWidget*>(ipBox->lineEdit()), static_cast<QWidget*>(fileBox),
                           static_cast<QWidget*>(refresh)}) {
        focus->setFocus();
        QTest::keyClick(focus, Qt::Key_F1, Qt::AltModifier);
        EXPECT_TRUE(form_.LogShown) << focus->metaObject()->className();
        EXPECT_FALSE(form_.logGroup->isHidden());
        QTest::keyClick(focus, Qt::Key_F2, Qt::AltModifier);
        EXPECT_FALSE(form_.LogShown);
        EXPECT_TRUE(form_.logGroup->isHidden());
    }
}

TEST_F(Window, MnemonicsAreUniqueAndReachTheControls) {
    ShowAll();
    form_.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form_));
    std::map<QChar, std::string> taken;
    auto mnemonic = [](const QString& text) {
        // Takes the character after the first '&', lower-cased: "&Browse" gives 'b', and a text
        // ending in '&' gives a null QChar.
        const qsizetype at = text.indexOf('&');
        return at >= 0 && at + 1 < text.size() ? text[at + 1].toLower() : QChar();
    };
    for (QAbstractButton* b : form_.findChildren<QAbstractButton*>()) {
        const QChar m = mnemonic(b->text());
        EXPECT_FALSE(m.isNull()) << b->text().toStdString() << " has no mnemonic";
        // emplace fails on a letter already taken, and taken[m] then names the control that holds
        // it.
        EXPECT_TRUE(taken.emplace(m, b->text().toStdString()).second)
            << b->text().toStdString() << " clashes with " << taken[m];
    }
    for (QLabel* l : form_.findChildren<QLabel*>()) {
        const QChar m = mnemonic(l->text());
        if (m.isNull()) continue;
        // A label with a mnemonic needs a buddy to pass focus to.
        EXPECT_NE(l->buddy(), nullptr);
        EXPECT_TRUE(taken.emplace(m, l->text().toStdString()).second)
            << l->text().toStdString() << " clashes with " << taken[m];
    }

    int chosen = 0;
    // The chooser is replaced by a lambda that counts its calls and returns one path, so Alt+B
    // opens no real dialog.
    form_.setFileChooser([&] {
        ++chosen;
        return QStringList{"/fw/a.bin"};
    });
    // Each Alt key is sent only once the window is active, since its shortcuts go to the active
    // window.
    form_.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form_));
    QTest::keyClick(&form_, Qt::Key_B, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return chosen == 1; }, 1000)) << "Alt+B is Browse";
    // The password field is enabled first, since a disabled widget cannot take focus.
    form_.passwordEdit->setEnabled(true);
    form_.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form_));
    QTest::keyClick(&form_, Qt::Key_P, Qt::AltModifier);
    EXPECT_TRUE(form_.passwordEdit->hasFocus()) << "Alt+P is the password field";
}

TEST_F(Window, PasswordFieldRefusesVisiblyAndEnterUpgrades) {
    ShowAll();
    form_.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form_));
    auto* password = form_.findChild<QLineEdit*>("PasswordComBox");
    ASSERT_NE(password, nullptr);
    password->setEnabled(true);
    password->setFocus();
    // Thirteen characters are typed; only nine are kept, and the refusal shows the
    // kPasswordFullTip tooltip.
    QTest::keyClicks(password, "abcdefghijklm");
    EXPECT_EQ(form_.passwordEdit->text().toStdString(), "abcdefghi");
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text().toStdString(), kPasswordFullTip);

    // Enter in the field is the Upgrade button while it is enabled.
    ASSERT_TRUE(form_.upgradeButton->isEnabled());
    dialogs_.boxes.clear();
    // Return runs Upgrade; with no router listed it records "Router information not found" and
    // leaves the Upgrade button disabled.
    QTest::keyClick(form_.passwordEdit, Qt::Key_Return);
    ASSERT_EQ(dialogs_.boxes.size(), 1u) << "Upgrade ran";
    EXPECT_EQ(dialogs_.boxes[0].caption, "Router information not found");
    ASSERT_FALSE(form_.upgradeButton->isEnabled());
    // With the button disabled, a second Return records no further box.
    QTest::keyClick(form_.passwordEdit, Qt::Key_Return);
    EXPECT_EQ(dialogs_.boxes.size(), 1u) << "a disabled Upgrade does not run";
}

TEST_F(Window, RomDownloadShowsNoUpgradeRows) {
    form_.fileNameEdit->setText("rom.bin");
    // ROM mode with the file-row layout hides the file row and Upgrade but keeps the router row
    // and the file name already typed.
    form_.enterRomMode();
    form_.run().settings.HaveFiles = 0;
    form_.applyLayout(LayoutMode::FileRow);  // what selecting a normal router gives
    EXPECT_TRUE(form_.fileGroup->isHidden());
    EXPECT_TRUE(form_.upgradeButton->isHidden());
    EXPECT_FALSE(form_.routerGroup->isHidden());
    EXPECT_EQ(form_.fileNameEdit->text().toStdString(), "rom.bin");
}

// A package may give an upgrade window the ROM download's title: the
// window is still one for upgrading.
TEST_F(Window, TheRomTitleAloneHidesNothing) {
    // Only the title is set, with no enterRomMode, so the same layout must keep the upgrade rows.
    form_.setTitle(kRomModeTitle);
    form_.run().settings.HaveFiles = 0;
    form_.applyLayout(LayoutMode::FileRow);  // what selecting a normal router gives
    EXPECT_EQ(form_.windowTitle().toStdString(), kRomModeTitle);
    EXPECT_FALSE(form_.fileGroup->isHidden());
    EXPECT_FALSE(form_.upgradeButton->isHidden());
}

TEST_F(Window, SearchWindowUsesTheDesktopFont) {
    // The search window's label keeps the desktop font family but is bold and larger.
    EXPECT_EQ(refresh_.Label1->font().family(), QApplication::font().family());
    EXPECT_TRUE(refresh_.Label1->font().bold());
    EXPECT_GT(refresh_.Label1->font().pointSizeF(), QApplication::font().pointSizeF());
}

}  // namespace
}  // namespace fw
