/*
 * Drives the viewport widget in table mode with keys and commands, then checks the document's
 * bytes, the selection and the beep and alert counters. openTable loads the text and fixes the
 * column layout; a test then selects by byte offset, acts and reads the bytes back. CellEdits runs
 * one such round per entry of cellCases and closes it with a single undo. The other tests chain
 * actions on one document, so a step there depends on the bytes left by the step before. The
 * counters add up through a test, so their expected values are running totals.
 */
#include <gtest/gtest.h>

#include <QTest>

#include "CSV/CSVColumnLayout.hpp"
#include "CSV/CSVDialect.hpp"
#include "Views/EditingSupport.hpp"

namespace quorvex::testing {
namespace {

class TableEditingTest : public EditingTest {
protected:
    // The layout is three columns of five characters whatever the contents hold. With two
    // characters between columns they start at characters 0, 7 and 14, which is what x positions
    // in these tests are counted from.
    std::shared_ptr<EditedDocument> openTable(std::string_view contents, bool header = false, std::string newline = "\n") {
        auto document = open(contents, true, TextEncoding::utf8, newline);
        CSVDialect dialect;
        dialect.hasHeaderRow = header;
        model().setCSVRendering(dialect, CSVColumnLayout{{5, 5, 5}});
        return document;
    }
    void undo() { QTest::keyClick(&view(), Qt::Key_Z, Qt::ControlModifier); }
};

// Each case starts from "abc,1,x\nd,2" with a selection, does one thing with keys, and must give
// the bytes after; one undo gives the table back.
struct CellCase {
    // The name also steers the test: one that starts with "rectangle" gets a column selection in
    // place of `selection`, so renaming such a case changes what it does.
    const char* name;
    TextSelection selection;
    UserAction action;
    std::string after;
    TextSelection selectionAfter;
};

// Offsets in the starting text: "a" is 0, the first comma 3, "1" 4, "x" 6, the line break 7, "d"
// 8, "2" 10 and the end 11. In the first case the caret goes from 2 to 4, one for the typed comma
// and one for the opening quote put before the value. Both added rows get three cells and start at
// 8, although the row "d,2" has just two.
const CellCase cellCases[] = {
    {"a comma typed into a cell quotes it", {2, 2}, typing(","), "\"ab,c\",1,x\nd,2", {4, 4}},
    {"a letter typed into a cell", {2, 2}, typing("z"), "abzc,1,x\nd,2", {3, 3}},
    {"backspace in a value", {2, 2}, key(Qt::Key_Backspace), "ac,1,x\nd,2", {1, 1}},
    {"backspace across cells keeps the delimiter", {1, 5}, key(Qt::Key_Backspace), "a,,x\nd,2", {1, 1}},
    {"typing over two cells clears both and types once", {1, 5}, typing("Q"), "aQ,,x\nd,2", {2, 2}},
    {"tab in the last column adds a cell to this row", {6, 6}, key(Qt::Key_Tab), "abc,1,x,\nd,2", {8, 8}},
    {"return on the last row adds a row", {11, 11}, key(Qt::Key_Return), "abc,1,x\nd,2\n", {12, 12}},
    {"a tab typed into a cell, ignoring the table", {2, 2}, command(ViewportCommand::insertTabIgnoringFieldEditor),
     "ab\tc,1,x\nd,2", {3, 3}},
    {"add row below", {1, 1}, command(ViewportCommand::addRowBelow), "abc,1,x\n,,\nd,2", {8, 8}},
    {"add row above", {9, 9}, command(ViewportCommand::addRowAbove), "abc,1,x\n,,\nd,2", {8, 8}},
    {"delete the last row without a line break takes the break before it", {9, 9}, command(ViewportCommand::deleteRow),
     "abc,1,x", {0, 0}},
    {"delete a row", {1, 1}, command(ViewportCommand::deleteRow), "d,2", {0, 0}},
    {"rectangle deletion in a table keeps delimiters", {0, 0}, command(ViewportCommand::deleteBackward), "a,,x\nd,2", {1, 1}},
};

class CellEdits : public TableEditingTest, public ::testing::WithParamInterface<CellCase> {};

TEST_P(CellEdits, KeepTheTableAndUndoInOneStep) {
    const CellCase& c = GetParam();
    auto document = openTable("abc,1,x\nd,2");
    model().setSelection(c.selection);
    if (std::string_view(c.name).starts_with("rectangle")) {
        // From the second character of the first cell into the second cell: "bc,1".
        const double cell = model().metrics().characterWidth;
        // The second cell starts at character 7, so an x of 8 characters lies right after its "1".
        // Both row arguments are 0, which keeps the rectangle in the first row.
        view().editor().setColumnSelection(0, 0, 1 * cell, 8 * cell);
    }
    perform(c.action);
    EXPECT_EQ(contents(*document), c.after);
    EXPECT_EQ(model().selection(), c.selectionAfter);
    // A refused key or command beeps, so zero shows that the action was really taken.
    EXPECT_EQ(beeps, 0);
    // One undo has to bring everything back. If typing "Q" over bytes 1 to 5 were stored as a
    // clearing and an insertion, this would stop at "a,,x".
    undo();
    EXPECT_EQ(contents(*document), "abc,1,x\nd,2");
}

// gtest wants unique parameter names made of letters, digits and underscores, while the case names
// hold spaces and commas, hence the caseName call.
INSTANTIATE_TEST_SUITE_P(Table, CellEdits, ::testing::ValuesIn(cellCases),
                         [](const auto& info) { return caseName(info.param.name); });

// Deleting in a table reads the whole line of each cell it touches: a line above the copy cap is
// refused with the cap's alert, for a rectangle and for a selection alike, and nothing changes.
TEST_F(TableEditingTest, DeletionsInALineAboveTheCopyCapAreRefused) {
    const int64_t cap = ViewportEditor::copyCap;
    // The second line is "c," plus cap letters, two bytes above the cap; its neighbours have three
    // bytes each.
    const std::string table = "a,b\nc," + std::string(size_t(cap), 'x') + "\ne,f";
    auto document = openTable(table);
    const int64_t longLine = 4;
    const double cell = model().metrics().characterWidth;
    // The rectangle covers one character in each of rows 0 and 1, "a" and "c". So the length of
    // the line brings the refusal, not the size of the selection, and the short row it also
    // touches must stay whole.
    view().editor().setColumnSelection(0, 1, 0, 1 * cell);
    perform(command(ViewportCommand::deleteBackward));
    EXPECT_EQ(alerts, 1);
    // Bytes 5 to 8 are ",xx", a selection that crosses from one cell into the next.
    model().setSelection(TextSelection{longLine + 1, longLine + 4});
    QTest::keyClick(&view(), Qt::Key_Backspace);
    EXPECT_EQ(alerts, 2);
    // The length shows that no byte was lost, and the first eight bytes take in everything the two
    // attempts had selected, without fetching the long line.
    EXPECT_EQ(document->length(), int64_t(table.size()));
    EXPECT_EQ(text(document->bytes({0, 8})), "a,b\nc,xx");
    // The short lines still edit.
    model().setSelection(TextSelection{0, 1});
    QTest::keyClick(&view(), Qt::Key_Backspace);
    EXPECT_EQ(text(document->bytes({0, 4})), ",b\nc");
}

TEST_F(TableEditingTest, TabAndReturnMoveBetweenCellsAndVirtualCellsAreCreatedByTyping) {
    auto document = openTable("abc,1,x\nd,2\n");
    model().setSelection(TextSelection::caret(0));
    QTest::keyClick(&view(), Qt::Key_Tab);
    EXPECT_EQ(model().selection(), (TextSelection{4, 5})); // the value of the next cell
    // There is a row below, so Return moves down instead of adding a row as it does on the last
    // one.
    QTest::keyClick(&view(), Qt::Key_Return);
    EXPECT_EQ(model().selection(), (TextSelection{10, 11})); // the cell below
    QTest::keyClick(&view(), Qt::Key_Tab); // the row has no third cell: a virtual one
    EXPECT_EQ(model().selection(), TextSelection::caret(11));
    // Offset 11 is also the end of the cell "2", so the selection alone can't tell the virtual
    // cell from the real one; the caret column does.
    EXPECT_EQ(model().csvCaretColumn(), 2);
    EXPECT_EQ(contents(*document), "abc,1,x\nd,2\n");
    // The first character typed into the virtual cell brings the missing delimiter with it, so
    // ",z" is inserted.
    QTest::keyClicks(&view(), "z");
    EXPECT_EQ(contents(*document), "abc,1,x\nd,2,z\n");
    QTest::keyClick(&view(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(model().selection(), (TextSelection{10, 11}));
    // Shift+Tab in a row's first cell goes to the previous row's last column.
    model().setSelection(TextSelection::caret(8));
    QTest::keyClick(&view(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(model().selection(), (TextSelection{6, 7}));
    EXPECT_EQ(beeps, 0);
}

TEST_F(TableEditingTest, QuotesDoubleInsideQuotedCellsAndValuesNeverLoseTheirDelimiters) {
    // The first value is a"b. Its opening quote is byte 0, the doubled quote bytes 2 and 3, the
    // closing quote 5; the comma is 6, "c" 7 and the line break 8.
    auto document = openTable("\"a\"\"b\",c\n");
    model().setSelection(TextSelection::caret(2));
    // A single quote here would end the quoted value early, so the key writes two.
    QTest::keyClicks(&view(), "\"");
    EXPECT_EQ(contents(*document), "\"a\"\"\"\"b\",c\n");
    model().setSelection(TextSelection::caret(6)); // after a doubled quote: both of its bytes go
    QTest::keyClick(&view(), Qt::Key_Backspace);
    EXPECT_EQ(contents(*document), "\"a\"\"b\",c\n");
    // At the start of a value and at the end of one the keys refuse.
    model().setSelection(TextSelection::caret(7));
    // Backspace at 7 would take the comma and Delete at 8 the line break, and either would join
    // cells.
    QTest::keyClick(&view(), Qt::Key_Backspace);
    model().setSelection(TextSelection::caret(8));
    QTest::keyClick(&view(), Qt::Key_Delete);
    EXPECT_EQ(beeps, 2);
    EXPECT_EQ(contents(*document), "\"a\"\"b\",c\n");
}

TEST_F(TableEditingTest, HeaderRowsAndMenuValidation) {
    auto document = openTable("h1,h2\na,b\nc,d\n", true);
    model().setSelection(TextSelection::caret(1));
    QString title;
    // The title is filled in even when the command is refused.
    EXPECT_FALSE(view().validate(ViewportCommand::deleteRow, &title));
    EXPECT_EQ(title, "Delete Row");
    EXPECT_FALSE(view().validate(ViewportCommand::addRowAbove));
    // perform makes the same check itself: called directly on the header row, it beeps and leaves
    // the text alone.
    view().perform(ViewportCommand::addRowAbove);
    EXPECT_EQ(beeps, 1);
    // Bytes 7 to 11 run from the row "a,b" into "c,d", and two touched rows make the title plural.
    model().setSelection(TextSelection{7, 11});
    EXPECT_TRUE(view().validate(ViewportCommand::deleteRow, &title));
    EXPECT_EQ(title, "Delete Rows");
    std::vector<CSVColumnChange> asked;
    // Column commands are handed to this callback and don't rewrite the text, as the last check on
    // the contents confirms. The caret at 8 is in column 1, so "after" becomes an insertion of one
    // column at index 2.
    view().editor().onCSVColumnChange = [&](const CSVColumnChange& change) { asked.push_back(change); };
    model().setSelection(TextSelection::caret(8));
    view().perform(ViewportCommand::addColumnAfter);
    view().perform(ViewportCommand::deleteColumn);
    EXPECT_EQ(asked, (std::vector<CSVColumnChange>{CSVColumnChange::insertion(2, 1), CSVColumnChange::removal(1)}));
    // Outside table mode the table commands beep.
    model().setCSVRendering(std::nullopt, std::nullopt);
    view().perform(ViewportCommand::addRowBelow);
    EXPECT_EQ(beeps, 2);
    EXPECT_EQ(contents(*document), "h1,h2\na,b\nc,d\n");
}

TEST_F(TableEditingTest, UndoOfAColumnRewriteBringsBackTheWidthsOfEitherSide) {
    auto document = openTable("a,b\nc,d\n");
    std::vector<bool> replays;
    view().editor().onCSVColumnChangeReplay = [&](bool isUndo) { replays.push_back(isUndo); };
    // These are the widths openTable has set, so undo must lead back to the layout the test began
    // with.
    CSVColumnWidths before{",", CSVColumnLayout{{5, 5, 5}}, CSVColumnLayout{{5, 5, 5}}};
    CSVColumnWidths after{",", CSVColumnLayout{{5, 1, 5, 5}}, CSVColumnLayout{{5, 1, 5, 5}}};
    model().setSelection(TextSelection::caret(0));
    view().editor().replaceEntireTable(toBytes("a,,b\nc,,d\n"));
    // This has to follow replaceEntireTable and come before the next edit, so that the widths
    // travel with the undo step of the rewrite.
    document->undoStack().attachCompanion(std::make_shared<CSVColumnWidthChange>(before, after));
    model().restoreCSVColumnWidths(after);
    QTest::keyClicks(&view(), "x"); // an ordinary edit leaves the widths alone
    // Takes back the typed "x" alone; that step carries no widths, so nothing is replayed.
    undo();
    EXPECT_TRUE(replays.empty());
    undo();
    EXPECT_EQ(contents(*document), "a,b\nc,d\n");
    EXPECT_EQ(model().table().columnLayout(), before.working);
    // Redo puts the wider layout back and calls the replay callback with false, where undo gave
    // true.
    QTest::keyClick(&view(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(model().table().columnLayout(), after.working);
    EXPECT_EQ(replays, (std::vector<bool>{true, false}));
}

} // namespace
} // namespace quorvex::testing
