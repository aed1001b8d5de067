/*
 * Checks what happens to an open Markdown page when Markdown stops being available, either set
 * directly on the format bar or through a language chosen from the status bar.
 */
#include <gtest/gtest.h>

#include "Views/FormatBar/FormatBarFixture.hpp"
#include "Views/Markdown/MarkdownMode.hpp"

namespace quorvex::testing {
namespace {

// The format bar's Markdown mode and the language choice that can take it away.

TEST_F(FormatBarTest, MarkdownModeShowsThePageAndALostAvailabilityFallsBackToText) {
    open("# Title\n\nSome *text*.\n", "read.md");
    ASSERT_TRUE(bar().segment(Mode::markdown)->isEnabled());
    click(Mode::markdown);
    EXPECT_TRUE(view->markdown().isShown());
    EXPECT_EQ(view->viewMode(), "markdown");

    // Assigned after the click, so the count covers only what follows: the bar falls back to text
    // without reporting it as a selection.
    int selections = 0;
    bar().onModeSelect = [&](Mode) { ++selections; };
    bar().setMarkdownAvailability(QStringLiteral("This file is not Markdown"));
    EXPECT_EQ(bar().mode(), Mode::text);
    EXPECT_EQ(selections, 0);
    EXPECT_FALSE(bar().segment(Mode::markdown)->isEnabled());
    EXPECT_EQ(bar().segment(Mode::markdown)->toolTip(), "This file is not Markdown");
}


// Choosing Markdown for a file already shown as Markdown must leave the page open.
TEST_F(LanguageChoiceTest, ALanguageOtherThanMarkdownLeavesTheMarkdownPage) {
    open("# Title\n\ntext\n", "page.md");
    click(Mode::markdown);
    ASSERT_TRUE(view->markdown().isShown());
    chooseFromStatusBar("Markdown");
    EXPECT_TRUE(view->markdown().isShown());
    EXPECT_EQ(bar().mode(), Mode::markdown);

    // The bar and the view must both return to text, so each is checked.
    chooseFromStatusBar("JSON");
    EXPECT_FALSE(view->markdown().isShown());
    EXPECT_EQ(bar().mode(), Mode::text);
    EXPECT_TRUE(bar().segment(Mode::text)->isChecked());
    EXPECT_FALSE(bar().segment(Mode::markdown)->isEnabled());
    EXPECT_EQ(view->viewMode(), "text");
}

} // namespace
} // namespace quorvex::testing
