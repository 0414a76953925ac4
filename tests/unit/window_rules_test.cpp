// The main window's layout modes and what Select does by router status.
#include <gtest/gtest.h>

#include "app/layout_modes.h"
#include "app/select_rule.h"

namespace fw {
namespace {

constexpr int kFull = 378;

TEST(LayoutModes, RowsAndHeights) {
    RowHeights rows;
    Layout start = *LayoutFor(1, rows, kFull, true, Layout{});
    struct Case {
        int mode;
        bool logShown;
        bool password, file, log;
        int height;
        int toolTop;
    };
    const Case cases[] = {
        {1, false, true, true, true, kFull, 155},
        {2, true, false, true, true, kFull - 41 + 4, 114},
        {2, false, false, true, false, kFull - 137 - 41 + 4, 114},
        {3, true, true, true, true, kFull + 4, 155},
        {3, false, true, true, false, kFull - 137 + 4, 155},
        {4, true, false, false, true, kFull - 41 - 57 + 4, 57},
        {4, false, false, false, false, kFull - 137 - 41 - 57 + 4, 57},
        {5, true, true, false, true, kFull - 57 + 4, 98},
        {5, false, true, false, false, kFull - 137 - 57 + 4, 98},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " logShown " << c.logShown);
        auto l = LayoutFor(c.mode, rows, kFull, c.logShown, start);
        ASSERT_TRUE(l);
        EXPECT_EQ(l->passwordShown, c.password);
        EXPECT_EQ(l->fileShown, c.file);
        EXPECT_EQ(l->logShown, c.log);
        EXPECT_EQ(l->height, c.height);
        EXPECT_EQ(l->toolTop, c.toolTop);
        EXPECT_EQ(l->progressTop, c.toolTop + 41);
        EXPECT_EQ(l->logTop, c.toolTop + 41 + 25) << "the log sits below the progress row";
    }
}

TEST(LayoutModes, ShowAndHideTheLog) {
    RowHeights rows;
    Layout four = *LayoutFor(4, rows, kFull, false, Layout{});
    EXPECT_FALSE(LayoutFor(7, rows, kFull, false, four)) << "hiding a hidden log does nothing";
    auto shown = LayoutFor(6, rows, kFull, false, four);
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->logShown);
    EXPECT_EQ(shown->height, four.height + 137);
    EXPECT_EQ(shown->logTop, four.progressTop + 25);
    EXPECT_FALSE(LayoutFor(6, rows, kFull, true, *shown)) << "showing a shown log does nothing";
    auto hidden = LayoutFor(7, rows, kFull, true, *shown);
    ASSERT_TRUE(hidden);
    EXPECT_FALSE(hidden->logShown);
    EXPECT_EQ(hidden->height, four.height);
    EXPECT_FALSE(LayoutFor(8, rows, kFull, true, four));
}

TEST(SelectRule, ByStatus) {
    struct Case {
        int32_t status;
        uint16_t haveFiles;
        uint8_t flags;
        bool fileEmpty, passwordEmpty;
        std::optional<bool> upgrade;
        bool password;
        uint16_t method;
        std::optional<int> layout;
        std::optional<std::string> text;
    };
    const std::string files = kSelectFilesText, press = kPressUpgradeText, pw = kInputPasswordText;
    const Case cases[] = {
        {0, 1, 0x10, true, true, true, false, 1, 4, press},
        {0, 0, 0x10, true, true, false, false, 1, 2, files},
        {0, 0, 0x10, false, true, true, false, 1, 2, press},
        {1, 1, 0x10, true, true, true, true, 2, 5, pw},
        {1, 1, 0x10, true, false, true, true, 2, 5, press},
        {1, 1, 0x00, true, true, true, true, 2, 4, pw},
        {2, 0, 0x10, true, true, {}, true, 2, 3, files},
        {2, 0, 0x00, false, false, true, true, 2, 2, press},
        {6, 1, 0x10, true, true, true, true, 3, 5, pw},
        {3, 1, 0x10, true, true, false, false, 0, 4, {}},
        {3, 0, 0x10, true, true, false, false, 0, 2, {}},
        {4, 1, 0x10, true, true, false, false, 0, 5, {}},
        {4, 0, 0x00, true, true, false, false, 0, 2, {}},
        {5, 1, 0x10, true, true, false, false, 0, {}, {}},
        {-2, 1, 0x10, true, true, false, false, 0, {}, {}},
        {7, 1, 0x10, true, true, false, false, 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "status " << c.status << " files " << c.haveFiles
                                        << " flags " << int(c.flags));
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
