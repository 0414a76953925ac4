// The main window's layout modes and what Select does by router status.
#include <gtest/gtest.h>

#include "app/layout_modes.h"
#include "app/select_rule.h"

namespace fw {
namespace {

// Each case gives a mode and whether the log was shown before, then the expected password row,
// file row and log; in these cases AllRows shows the log even when it was hidden, while the other
// four modes keep the log as it was.
TEST(LayoutModes, RowsShown) {
    using M = LayoutMode;
    struct Case {
        M mode;
        bool logShown;
        bool password, file, log;
    };
    const Case cases[] = {
        {M::AllRows, false, true, true, true},
        {M::FileRow, true, false, true, true},
        {M::FileRow, false, false, true, false},
        {M::PasswordAndFile, true, true, true, true},
        {M::PasswordAndFile, false, true, true, false},
        {M::NeitherRow, true, false, false, true},
        {M::NeitherRow, false, false, false, false},
        {M::PasswordRow, true, true, false, true},
        {M::PasswordRow, false, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "mode " << static_cast<int>(c.mode) << " logShown " << c.logShown);
        // The previous layout is the default Layout, so each result depends only on the mode and
        // logShown; ASSERT_TRUE stops the case before an empty result is dereferenced.
        auto l = LayoutFor(c.mode, c.logShown, Layout{});
        ASSERT_TRUE(l);
        EXPECT_EQ(l->passwordShown, c.password);
        EXPECT_EQ(l->fileShown, c.file);
        EXPECT_EQ(l->logShown, c.log);
    }
}

// ShowLog and HideLog touch only the log and give an empty result when the log is already in the
// asked state, so a caller can tell a change from nothing to do.
TEST(LayoutModes, ShowAndHideTheLog) {
    // Starting with neither row shown lets the test see that showing the log leaves both rows
    // hidden.
    const Layout four = *LayoutFor(LayoutMode::NeitherRow, false, Layout{});
    EXPECT_FALSE(LayoutFor(LayoutMode::HideLog, false, four)) << "hiding a hidden log does nothing";
    auto shown = LayoutFor(LayoutMode::ShowLog, false, four);
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->logShown);
    EXPECT_FALSE(shown->passwordShown || shown->fileShown) << "the rows stay as they were";
    EXPECT_FALSE(LayoutFor(LayoutMode::ShowLog, true, *shown))
        << "showing a shown log does nothing";
    auto hidden = LayoutFor(LayoutMode::HideLog, true, *shown);
    ASSERT_TRUE(hidden);
    EXPECT_FALSE(hidden->logShown);
}

TEST(SelectRule, ByStatus) {
    // Inputs are the router status, haveFiles, flags and whether the file and password boxes are
    // empty; the rest are the expected effect.
    struct Case {
        int32_t status;
        uint16_t haveFiles;
        uint8_t flags;
        bool fileEmpty, passwordEmpty;
        // An empty value means Select leaves the Upgrade button as it is.
        std::optional<bool> upgrade;
        bool password;
        uint16_t method;
        // An empty layout or text means that part of the window is left unchanged.
        std::optional<LayoutMode> layout;
        std::optional<std::string> text;
    };
    constexpr LayoutMode kFile = LayoutMode::FileRow, kBoth = LayoutMode::PasswordAndFile,
                         kNeither = LayoutMode::NeitherRow, kPassword = LayoutMode::PasswordRow;
    const std::string files = kSelectFilesText, press = kPressUpgradeText, pw = kInputPasswordText;
    // Status 0 with no files and an empty file box gives Upgrade off, the file row and the
    // select-files text, while a filled box turns Upgrade on; with status 1 the 0x10 flag bit
    // picks PasswordRow over NeitherRow; statuses 5, -2 and 7 leave every optional part empty.
    const Case cases[] = {
        {0, 1, 0x10, true, true, true, false, 1, kNeither, press},
        {0, 0, 0x10, true, true, false, false, 1, kFile, files},
        {0, 0, 0x10, false, true, true, false, 1, kFile, press},
        {1, 1, 0x10, true, true, true, true, 2, kPassword, pw},
        {1, 1, 0x10, true, false, true, true, 2, kPassword, press},
        {1, 1, 0x00, true, true, true, true, 2, kNeither, pw},
        {2, 0, 0x10, true, true, {}, true, 2, kBoth, files},
        {2, 0, 0x00, false, false, true, true, 2, kFile, press},
        {6, 1, 0x10, true, true, true, true, 3, kPassword, pw},
        {3, 1, 0x10, true, true, false, false, 0, kNeither, {}},
        {3, 0, 0x10, true, true, false, false, 0, kFile, {}},
        {4, 1, 0x10, true, true, false, false, 0, kPassword, {}},
        {4, 0, 0x00, true, true, false, false, 0, kFile, {}},
        {5, 1, 0x10, true, true, false, false, 0, {}, {}},
        {-2, 1, 0x10, true, true, false, false, 0, {}, {}},
        {7, 1, 0x10, true, true, false, false, 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "status " << c.status << " files " << c.haveFiles
                                        << " flags " << int(c.flags));
        // SelectFor takes only values, so the rule is checked without building a window.
        SelectEffect e = SelectFor(c.status, c.haveFiles, c.flags, c.fileEmpty, c.passwordEmpty);
        EXPECT_EQ(e.upgradeEnabled, c.upgrade);
        EXPECT_EQ(e.enablePassword, c.password);
        EXPECT_EQ(e.method, c.method);
        EXPECT_EQ(e.layoutMode, c.layout);
        EXPECT_EQ(e.status, c.text);
    }
}

}  // namespace
}  // namespace fw
