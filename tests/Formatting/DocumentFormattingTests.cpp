/*
 * Formats byte ranges of fixture documents in small windows and checks the text afterwards. A
 * completed run returns true and lands as one edit, a cancelled one returns false, and a change or
 * syntax error throws and leaves the text as it stood.
 */
#include <gtest/gtest.h>

#include "Document/DocumentFixture.hpp"
#include "Formatting/DocumentFormatting.hpp"
#include "Formatting/FormattingError.hpp"
#include "Formatting/JSONFormatter.hpp"

using namespace quorvex;

namespace {

class DocumentFormattingTest : public quorvex::testing::DocumentFixture {
protected:
    JSONFormatter pretty{FormattingStyle::pretty, FormattingOptions{}};
    const std::function<bool()> never = [] { return false; };
};

} // namespace

// The range is start and exclusive end: the array fills bytes 2 to 13, so windows of 3 split its
// 11 bytes four ways.
TEST_F(DocumentFormattingTest, ReplacesTheRangeInOneUndoableEditAcrossWindows) {
    auto document = makeDocument("x\n[1,{\"a\":2}]\n");
    document->setEditable(true);
    DocumentFormatting formatting(*document);
    ASSERT_TRUE(formatting.format({2, 13}, pretty, never, [](double) {}, 3));
    EXPECT_EQ(contents(*document), "x\n[1, {\"a\": 2}]\n");
    EXPECT_TRUE(document->isEditable());
    EXPECT_EQ(document->undoStack().undoEntries().size(), 1u);
    document->undoStack().undo(*document);
    EXPECT_EQ(contents(*document), "x\n[1,{\"a\":2}]\n");

    // An edited document is read through its pieces, window by window.
    document->replace({0, 1}, byteView("y"), std::nullopt);
    ASSERT_TRUE(formatting.format({2, 13}, pretty, never, [](double) {}, 3));
    EXPECT_EQ(contents(*document), "y\n[1, {\"a\": 2}]\n");
}

TEST_F(DocumentFormattingTest, AChangeDuringTheRunReplacesNothing) {
    auto document = makeDocument("[1,2,3,4,5,6,7,8]");
    DocumentFormatting formatting(*document);
    int windows = 0;
    // The progress callback inserts a space on its second call, before the 17 bytes are through in
    // windows of 4. The offsets no longer fit, so only that space may show afterwards.
    auto changeOnce = [&](double) {
        // Stands for an undo or a reload while the run is under way.
        if (++windows == 2) document->replace({0, 0}, byteView(" "), std::nullopt);
    };
    EXPECT_THROW(formatting.format({0, 17}, pretty, never, changeOnce, 4), StreamedFormatting::Interrupted);
    EXPECT_EQ(contents(*document), " [1,2,3,4,5,6,7,8]");

    auto broken = makeDocument("[1,", "broken.json");
    DocumentFormatting failing(*broken);
    EXPECT_THROW(failing.format({0, 3}, pretty, never, [](double) {}), FormattingError);
    EXPECT_EQ(contents(*broken), "[1,");
    EXPECT_FALSE(DocumentFormatting(*document).format({0, 5}, pretty, [] { return true; }, [](double) {}));
}
