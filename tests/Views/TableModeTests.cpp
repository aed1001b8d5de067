/*
 * Checks the viewport model's table mode by calling the model directly: column widths, titles, hit
 * tests and the mapping between bytes and x positions, then the frame built from it. showTable
 * loads the text and sets dialect and widths, and the tests query or change the model from there.
 * Expected coordinates rest on characters 10 points wide, rows 20 points high and two characters
 * between columns, with the divider in the middle of that gap. Setting the rendering clears the
 * sort indicator, so a test that needs one sets it after showTable.
 */
#include <gtest/gtest.h>

#include <string>

#include "Views/Viewport/ViewportFrame.hpp"
#include "Views/ViewportSupport.hpp"

namespace quorvex::testing {
namespace {

class TableMode : public ViewportFixture {
protected:
    // Shows delimited text in table mode with the given widths.
    void showTable(const std::string& contents, std::vector<int> widths, bool header = true, bool pins = true,
                   double height = 400) {
        // At 20 points a row, the default height of 400 has room for 20 rows.
        show(contents, 800, height);
        CSVDialect dialect;
        dialect.hasHeaderRow = header;
        dialect.pinsHeaderRow = pins;
        model.setCSVRendering(dialect, CSVColumnLayout{std::move(widths)});
    }
};

// Gives count + 1 lines, header included. rows(100) therefore reaches three-digit line numbers,
// which the gutter width in the pointer test depends on.
std::string rows(int count) {
    std::string text = "name,size\n";
    for (int i = 0; i < count; ++i) text += "file" + std::to_string(i) + "," + std::to_string(i * 10) + "\n";
    return text;
}

TEST_F(TableMode, EnteringAndLeavingAndTheSortIndicator) {
    showTable(rows(3), {5, 4});
    EXPECT_TRUE(model.isCSVRenderingActive());
    for (int time = 0; time < 2; ++time) {
        model.setCSVSortIndicator(ViewportTable::SortIndicator{1, true});
        // The same dialect and widths are set again, and the indicator still goes, on the second
        // round as on the first.
        model.setCSVRendering(*model.table().dialect(), CSVColumnLayout{{5, 4}});
        EXPECT_FALSE(model.table().sortIndicator) << time;
    }
    // Without a dialect table mode ends, even though a layout is passed.
    model.setCSVRendering(std::nullopt, CSVColumnLayout{{5, 4}});
    EXPECT_FALSE(model.isCSVRenderingActive());
}

TEST_F(TableMode, ChosenWidthsAreTheOnesThatDifferFromTheMeasuredOnes) {
    showTable(rows(3), {5, 7});
    model.applyCSVChosenColumnWidths({{1, 9}});
    // The first layout holds the widths in use, the second the measured ones they are compared
    // with.
    CSVColumnWidths recorded{",", CSVColumnLayout{{5, 9, 4}}, CSVColumnLayout{{5, 7}}};
    model.restoreCSVColumnWidths(recorded);
    // Column 0 is 5 in both layouts and is left out. Column 2 has no measured width, so its 4
    // counts as chosen.
    EXPECT_EQ(model.csvChosenColumnWidths(), (std::map<int, int>{{1, 9}, {2, 4}}));

    // A width of 0 is raised to 1, and column 7, beyond the three there are, is dropped without
    // adding columns.
    model.applyCSVChosenColumnWidths({{0, 0}, {7, 12}});
    EXPECT_EQ(model.table().columnLayout()->columnWidths, (std::vector<int>{1, 9, 4}));

    CSVColumnWidths otherDelimiter{";", CSVColumnLayout{{2, 2}}, CSVColumnLayout{{2, 2}}};
    // Widths recorded under another delimiter are ignored, because they belong to a different
    // split into columns.
    model.restoreCSVColumnWidths(otherDelimiter);
    EXPECT_EQ(model.table().columnLayout()->columnWidths, (std::vector<int>{1, 9, 4}));

    int resized = 0;
    model.onCSVColumnResize = [&] { ++resized; };
    // Goes back to the measured 7 and reports the resize; the call for column 5 below reports
    // nothing, so the count stays at 1.
    model.sizeCSVColumnToContent(1);
    EXPECT_EQ(model.table().columnLayout()->columnWidths, (std::vector<int>{1, 7, 4}));
    model.sizeCSVColumnToContent(5); // beyond the measured widths: nothing
    EXPECT_EQ(resized, 1);
}

TEST_F(TableMode, AnEditedRowWidensItsColumnsAndAddsMissingOnes) {
    showTable("a,b\n" + std::string(50, 'v') + ",x,extra,\n", {12, 3});
    // The argument is a byte offset: the first line takes bytes 0 to 3, so 6 falls in the long
    // line.
    model.widenCSVColumnsToFitRow(6);
    // Columns grow but don't shrink: "x" leaves column 1 at 3. "extra" adds a column of 5, and the
    // empty last field still gets a width of 1.
    EXPECT_EQ(model.table().columnLayout()->columnWidths, (std::vector<int>{50, 3, 5, 1}));
    EXPECT_EQ(model.csvChosenColumnWidths(), (std::map<int, int>{{0, 50}, {2, 5}, {3, 1}}));
}

TEST_F(TableMode, ColumnTitlesComeFromTheHeaderRow) {
    showTable("name,,size\n1,2,3\n", {4, 1, 4});
    EXPECT_EQ(model.csvColumnTitle(0), "name");
    EXPECT_EQ(model.csvColumnTitle(1), "Column 2"); // an empty header field
    // A column past the header's fields falls back to its number too, counted from one.
    EXPECT_EQ(model.csvColumnTitle(5), "Column 6");
    showTable("name,size\n", {4, 4}, false);
    EXPECT_EQ(model.csvColumnTitle(0), "Column 1");
}

TEST_F(TableMode, DividersAndHeaderCellsUnderThePointer) {
    showTable(rows(100), {5, 4});
    // A three-digit gutter of 30 + 20 points, and 10 more: the text starts at 60.
    const double origin = model.textOriginX();
    ASSERT_EQ(origin, 60);
    // Column 0 ends at character 5 and its divider is one character on, at 60. Column 1 starts at
    // 7, is 4 wide and has its divider at character 12.
    EXPECT_EQ(model.csvDividerPositions(), (std::vector<double>{origin + 60, origin + 120}));
    // Two points from the divider still hits it, four points does not.
    EXPECT_EQ(model.csvDividerColumn(origin + 58, 5), 0);
    EXPECT_FALSE(model.csvDividerColumn(origin + 56, 5));
    EXPECT_FALSE(model.csvDividerColumn(origin + 58, 25)); // one row lower

    EXPECT_EQ(model.csvHeaderColumn(origin + 70, 5), 1);   // the header row is row 0
    EXPECT_FALSE(model.csvHeaderColumn(origin + 70, 25));  // row 1 is data
    EXPECT_FALSE(model.csvHeaderColumn(origin + 200, 5));  // right of the last divider
    EXPECT_FALSE(model.csvHeaderColumn(10, 5));            // in the gutter

    model.setScrollRow(10); // the header is scrolled away and pinned
    EXPECT_TRUE(model.isPinnedHeaderVisible());
    EXPECT_EQ(model.headerOffset(), 20);
    // The 400-point view holds 20 rows, and the pinned header takes the place of one.
    EXPECT_EQ(model.rowsPerPage(), 19);
    EXPECT_EQ(model.csvHeaderColumn(origin + 10, 5), 0);
    EXPECT_FALSE(model.csvHeaderColumn(origin + 10, 25));

    showTable(rows(100), {5, 4}, true, false); // not pinned: only row 0 itself
    model.setScrollRow(10);
    EXPECT_FALSE(model.isPinnedHeaderVisible());
    EXPECT_FALSE(model.csvHeaderColumn(origin + 10, 5));
}

TEST_F(TableMode, VirtualCellsBeyondAShortRow) {
    showTable("a,b,c,d\n1,2\n", {3, 3, 3, 3});
    const double origin = model.textOriginX();
    // Columns start at 0, 5, 10 and 15 characters; row 1 has two cells.
    EXPECT_EQ(model.csvVirtualColumn(origin + 10 * 15 + 5, 25), 3);
    // Column 1 of this row holds a real "2", so it isn't virtual. The last divider is at character
    // 19, well left of the 30 tried next.
    EXPECT_FALSE(model.csvVirtualColumn(origin + 10 * 5 + 5, 25));
    EXPECT_FALSE(model.csvVirtualColumn(origin + 10 * 30, 25)); // right of every divider
}

TEST_F(TableMode, TableRowsMapBytesToDisplayColumns) {
    showTable("name,size\n\"x,y\",12\n" + std::string(1100, 'w') + "\n", {6, 4});
    ViewRow quoted = *model.row(VisualRow(1));
    ASSERT_TRUE(model.csvRowMap(quoted));
    // Cells start at display columns 0 and 8; the quoted field's value starts after its quote.
    EXPECT_EQ(model.rowX(quoted, quoted.byteRange.lowerBound + 6), 80);
    EXPECT_EQ(model.byteOffset(quoted, 80), quoted.byteRange.lowerBound + 6);
    // Three points into a character 10 wide is less than half, so the offset stays before it.
    EXPECT_EQ(model.byteOffset(quoted, 83), quoted.byteRange.lowerBound + 6);
    EXPECT_EQ(model.byteOffset(quoted, 5000), quoted.byteRange.upperBound);
    // The rows of a wrapped line are plain text.
    EXPECT_FALSE(model.csvRowMap(*model.row(VisualRow(3))));
}

TEST_F(TableMode, FramesDrawAlignedRowsGridAndPinnedHeader) {
    // The last line starts with a tab for the invisibles check at the end, and a height of 200
    // shows ten rows.
    showTable(rows(100) + "\tx,y\n", {6, 4}, true, true, 200);
    ViewportFrame frame = ViewportFrame::build(model);
    ASSERT_TRUE(frame.table);
    // "name" is padded to its width of 6 and followed by the two-character gap, so "size" starts
    // at character 8.
    EXPECT_EQ(frame.rows[0].text, u"name    size");
    EXPECT_TRUE(frame.rows[0].isBold);
    EXPECT_EQ(frame.rows[1].text, u"file0   0   ");
    EXPECT_FALSE(frame.rows[1].isBold);
    EXPECT_TRUE(frame.rows[1].runs.empty());
    // The line lies half a point above the bottom edge of row 0, which is at 20.
    EXPECT_EQ(frame.table->rowLines.front(), 19.5);
    EXPECT_EQ(frame.table->columnLines.size(), 2u);
    EXPECT_FALSE(frame.table->pinnedHeader);

    model.setCSVSortIndicator(ViewportTable::SortIndicator{1, true});
    // Scrolls to the end, which takes row 0 off the screen so that the pinned header appears, and
    // brings the line with the tab into view.
    model.setScrollRow(101);
    model.showsInvisibles = true;
    frame = ViewportFrame::build(model);
    ASSERT_TRUE(frame.table->pinnedHeader);
    EXPECT_EQ(frame.table->pinnedHeader->text, u"name    size");
    EXPECT_TRUE(frame.table->pinnedHeader->isBold);
    ASSERT_TRUE(frame.table->sortMark);
    // The mark is placed by the right edge of the sorted column, number 1, which is the second
    // divider.
    EXPECT_EQ(frame.table->sortMark->cellRight, model.csvDividerPositions()[1]);
    EXPECT_EQ(frame.rows[0].top, 20); // below the header band
    EXPECT_EQ(frame.gutter[0].top, 20);
    // Even with invisibles switched on and a tab in the text, the rows of a table carry no tab or
    // invisible marks.
    for (const auto& row : frame.rows) {
        EXPECT_TRUE(row.tabs.empty());
        EXPECT_TRUE(row.invisibles.empty());
    }
}

} // namespace
} // namespace quorvex::testing
