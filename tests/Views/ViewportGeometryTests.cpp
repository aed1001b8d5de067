/*
 * Checks the viewport model's arithmetic without building a frame: row counts, scroll limits,
 * gutter and wrap widths, the mapping from points to rows, and the horizontal range. The view size
 * and the document's line count set the gutter, the gutter sets the wrap width, and the wrap width
 * sets the number of rows and so how far the view can scroll. The last test covers ScrollerScale
 * by itself, which maps row positions onto the int range of a scroll bar.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "Views/Viewport/ScrollerScale.hpp"
#include "Views/ViewportSupport.hpp"

namespace quorvex::testing {
namespace {

using Geometry = ViewportFixture;

// Each line ends in a line feed and the empty text after the last one is a row too, so lines(n)
// shows n + 1 rows.
std::string lines(int count, std::string_view line = "x") {
    std::string text;
    for (int i = 0; i < count; ++i) text.append(line).push_back('\n');
    return text;
}

TEST_F(Geometry, RowCountsAndThePagesTheyScroll) {
    struct Case { std::string contents; int64_t rows; double maxScrollRow; };
    // The last scroll position is the row count less the 20 rows of a page, and not below 0: 101
    // rows give 81.
    const Case cases[] = {
        {"", 1, 0},
        {"a", 1, 0},
        {"a\n", 2, 0},
        {lines(19), 20, 0},        // exactly one page of 20 rows cannot scroll
        {lines(100), 101, 81},
    };
    for (const auto& c : cases) {
        show(c.contents, 800, 400);
        EXPECT_EQ(model.totalRows(), c.rows) << c.contents.size();
        EXPECT_EQ(model.rowsPerPage(), 20);
        EXPECT_EQ(model.maxScrollRow(), c.maxScrollRow) << c.contents.size();
    }
}

TEST_F(Geometry, ScrollRowIsClampedAndOnlyAChangeIsAnnounced) {
    show(lines(100));
    int announced = 0;
    // Set after show(), so that changes made while loading are not counted.
    model.onScrollChange = [&] { ++announced; };
    model.setScrollRow(10.5);
    EXPECT_EQ(model.scrollRow(), 10.5);
    model.setScrollRow(-3);
    EXPECT_EQ(model.scrollRow(), 0);
    model.setScrollRow(1000);
    EXPECT_EQ(model.scrollRow(), 81);
    EXPECT_TRUE(model.isScrolledToEnd());
    // NaN compares false with both bounds, so an ordinary clamp could let it through; it has to
    // end up as 0. Going from 81 to 0 is the fourth change announced.
    model.setScrollRow(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(model.scrollRow(), 0);
    EXPECT_EQ(announced, 4);
    model.setScrollRow(0);
    EXPECT_EQ(announced, 4);
    EXPECT_FALSE(model.isScrolledToEnd());
}

TEST_F(Geometry, PagesWheelAndShortViews) {
    show(lines(100), 800, 30); // one and a half rows high
    EXPECT_EQ(model.rowsPerPage(), 1);
    // A page normally moves by its rows less one, which would be 0 here, so the step is at least
    // one row.
    model.scrollPageDown();
    EXPECT_EQ(model.scrollRow(), 1);
    model.scrollPageUp();
    EXPECT_EQ(model.scrollRow(), 0);

    show(lines(100), 800, 400);
    model.setScrollRow(5);
    // With false, an amount of 2 moves 0.3 of a row, or 6 points; with true it moves 2 points, 0.1
    // of a row. Positive amounts go towards the start.
    model.scrollWheel(0, 2, false);
    EXPECT_NEAR(model.scrollRow(), 4.7, 1e-9);
    model.scrollWheel(0, 2, true);
    EXPECT_NEAR(model.scrollRow(), 4.6, 1e-9);
    model.scrollPageDown();
    EXPECT_NEAR(model.scrollRow(), 23.6, 1e-9);
    model.scrollToEndOfDocument();
    EXPECT_EQ(model.scrollRow(), 81);
    model.scrollToBeginningOfDocument();
    EXPECT_EQ(model.scrollRow(), 0);
}

TEST_F(Geometry, GutterAndWrapWidthFollowTheViewAndTheLineCount) {
    show(lines(9), 800, 400);               // 10 gutter lines: two digits
    EXPECT_EQ(model.gutterDigits(), 2);
    EXPECT_EQ(model.gutterWidth(), 40);
    EXPECT_EQ(model.textOriginX(), 50);
    EXPECT_EQ(model.currentWrapBytes(), 75); // (800 - 40 - 10) / 10

    // A view narrower than the gutter and 40 characters still wraps long lines at 40 bytes.
    show(std::string(2000, 'w'), 100, 400);
    EXPECT_EQ(model.currentWrapBytes(), 40);
    EXPECT_EQ(model.totalRows(), 50);
    EXPECT_EQ(model.row(VisualRow(1))->byteRange, (ByteRange{40, 80}));

    // Resizing pushes the new width into the layout and re-clamps the position.
    model.setScrollRow(45);
    // The earlier 45 was already clamped to 30, the limit for 50 rows. At 99 bytes a row, (1030 -
    // 30 - 10) / 10, the text takes 21 rows and the limit falls to 1.
    model.setViewSize(1030, 400);
    EXPECT_EQ(model.currentWrapBytes(), 99);
    EXPECT_EQ(model.totalRows(), 21);
    EXPECT_EQ(model.scrollRow(), 1);
}

TEST_F(Geometry, WithoutADocumentEverythingIsZero) {
    model.setViewSize(800, 400);
    EXPECT_EQ(model.totalRows(), 0);
    EXPECT_EQ(model.maxScrollRow(), 0);
    // The wrap width is not zero without a document: it is a fixed 1024, whatever the view's
    // width.
    EXPECT_EQ(model.currentWrapBytes(), 1024);
    model.setScrollRow(5);
    EXPECT_EQ(model.scrollRow(), 0);
    EXPECT_TRUE(model.isScrolledToEnd());
    EXPECT_EQ(model.byteOffsetAt(300, 300), 0);
    EXPECT_EQ(model.visualRowIndex(300), VisualRow(0));
    EXPECT_EQ(model.textX(15), 5); // text origin 10 + 10 without a document
}

TEST_F(Geometry, PointsMapToRowsThroughTheFraction) {
    show(lines(100));
    model.setScrollRow(2.5);
    EXPECT_EQ(model.rowAt(0), VisualRow(2));
    EXPECT_EQ(model.rowAt(10), VisualRow(3));
    EXPECT_EQ(model.visualRowIndex(-50), VisualRow(2)); // above the text: the first drawn row
    // 29 points are 1.45 rows, and 2.5 + 1.45 = 3.95 is still row 3.
    EXPECT_EQ(model.visualRowIndex(29), VisualRow(3));
    model.setScrollRow(1000);
    EXPECT_EQ(model.visualRowIndex(5000), VisualRow(100)); // below the last row: the last row
}

TEST_F(Geometry, HorizontalOffsetStaysWithinTheWidestDrawnRow) {
    show(lines(3), 800, 400);
    model.setHorizontalOffset(-5);
    EXPECT_EQ(model.horizontalOffset(), 0);
    model.setHorizontalOffset(1e9);
    EXPECT_EQ(model.horizontalOffset(), 0); // every drawn row fits
    // Records a drawn row of 1000 points without painting, which gives the offset room to move.
    model.noteDrawnRowWidth(1000);
    model.setHorizontalOffset(1e9);
    EXPECT_EQ(model.horizontalOffset(), 1000 - model.textAreaWidth());
}

TEST(ScrollerScale, KeepsTheLastRowReachableBeyondTheIntRange) {
    ScrollerScale small(1000);
    EXPECT_FALSE(small.isScaled());
    EXPECT_EQ(small.maximum(), 1000);
    EXPECT_EQ(small.value(500.4), 500);
    EXPECT_EQ(small.scrollRow(1000), 1000);

    const double rows = 6e9;
    ScrollerScale large(rows);
    EXPECT_TRUE(large.isScaled());
    EXPECT_EQ(large.maximum(), INT_MAX);
    EXPECT_EQ(large.scrollRow(large.maximum()), rows);
    EXPECT_EQ(large.value(rows), INT_MAX);
    // Half of INT_MAX is 1073741823.5, which rounds up, while the integer division drops the half;
    // hence the + 1.
    EXPECT_EQ(large.value(rows / 2), INT_MAX / 2 + 1);
    // A thumb position and the row it stands for agree within one step of the scale.
    for (double row : {0.0, 1.0, 123456789.0, rows / 3, rows - 3}) {
        // One step stands for about 2.8 rows at this size, so a row cannot come back exactly.
        EXPECT_NEAR(large.scrollRow(large.value(row)), row, rows / INT_MAX + 1) << row;
    }
}

} // namespace
} // namespace quorvex::testing
