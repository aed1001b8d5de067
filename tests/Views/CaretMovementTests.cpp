/*
 * Drives the viewport model directly, without key events, and checks where the caret lands and
 * what stays selected. A test usually lays out a text with show(), sets a selection, calls a move
 * and compares the result; the text has to be shown first, since a selection refers to it.
 * Positions are byte offsets, not character counts, so the expected numbers follow from the bytes
 * of the text and, for rows and pages, from the view size passed to show(). The helpers behind the
 * moves, the line's content range and the word window, are also tested on their own.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Views/Viewport/WordWindow.hpp"
#include "Views/ViewportSupport.hpp"

namespace quorvex::testing {
namespace {

using CaretMovement = ViewportFixture;

// One case of the table below. The move is a callable, so each case picks its own method and
// arguments. Both selections are written anchor first, caret second: {4, 0} was extended backwards
// from 4, and equal numbers are a bare caret.
struct Move {
    const char* name;
    std::string contents;
    TextSelection before;
    std::function<void(ViewportModel&)> move;
    TextSelection after;
};

// The first flag of a move is its direction, true being forward, and the second tells whether the
// anchor stays. moveParagraph takes no second flag and extends: from 2, already the end of its
// line, forward goes on to 5, the end of the next line.
TEST_F(CaretMovement, MovesByCharacterWordLineAndDocument) {
    // "alpha" ends at 5, the comma sits at 7 and "beta" spans 10 to 14. A comma is no word, so a
    // word move right from 5 passes it and stops at 14.
    const std::string words = "alpha  ,  beta gamma\n";
    const std::string crlf = "first\r\nsecond\r\n";
    // Steps are whole visible characters, however many bytes they take: "e" with its accent is 1 +
    // 2 bytes, so 3 goes to 6, and a flag is two code points of 4 bytes, so 0 goes to 8. A byte
    // that is not valid UTF-8 counts as a character of its own.
    const Move moves[] = {
        {"right collapses a selection to its end", "0123456789", {3, 6}, [](auto& m) { m.moveCaretHorizontally(true, false); }, {6, 6}},
        {"left collapses a selection to its start", "0123456789", {3, 6}, [](auto& m) { m.moveCaretHorizontally(false, false); }, {3, 3}},
        {"shift-right steps one character", "0123456789", {5, 5}, [](auto& m) { m.moveCaretHorizontally(true, true); }, {5, 6}},
        {"a combining mark is part of its letter", "ab e\xCC\x81x", {3, 3}, [](auto& m) { m.moveCaretHorizontally(true, true); }, {3, 6}},
        {"a flag is one step", "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7!", {0, 0}, [](auto& m) { m.moveCaretHorizontally(true, false); }, {8, 8}},
        {"an invalid byte is one step", "a\xFF\xFF" "b", {1, 1}, [](auto& m) { m.moveCaretHorizontally(true, false); }, {2, 2}},
        {"left over a multi-byte character", "a\xE2\x82\xAC" "b", {4, 4}, [](auto& m) { m.moveCaretHorizontally(false, false); }, {1, 1}},
        {"left stops at the start", "abc", {0, 0}, [](auto& m) { m.moveCaretHorizontally(false, false); }, {0, 0}},
        {"right stops at the end", "abc", {3, 3}, [](auto& m) { m.moveCaretHorizontally(true, false); }, {3, 3}},
        {"word right skips punctuation runs", words, {5, 5}, [](auto& m) { m.moveCaretByWord(true, false); }, {14, 14}},
        {"word left to the start of a word", words, {14, 14}, [](auto& m) { m.moveCaretByWord(false, false); }, {10, 10}},
        {"word right from a selection moves on from its end", words, {3, 6}, [](auto& m) { m.moveCaretByWord(true, false); }, {14, 14}},
        {"word right extending", words, {0, 0}, [](auto& m) { m.moveCaretByWord(true, true); }, {0, 5}},
        {"word right over multi-byte letters", "\xC3\xA9t\xC3\xA9 x", {0, 0}, [](auto& m) { m.moveCaretByWord(true, false); }, {5, 5}},
        {"end stops before CR LF", crlf, {1, 1}, [](auto& m) { m.moveCaretToLineBoundary(true, false); }, {5, 5}},
        {"home goes to the line start", crlf, {10, 10}, [](auto& m) { m.moveCaretToLineBoundary(false, false); }, {7, 7}},
        {"end of the last line without a break", "a\nlast", {3, 3}, [](auto& m) { m.moveCaretToLineBoundary(true, false); }, {6, 6}},
        {"end of a last line ending in a lone CR", "a\nlast\r", {3, 3}, [](auto& m) { m.moveCaretToLineBoundary(true, false); }, {6, 6}},
        {"end extending keeps the anchor", "abc def\n", {2, 2}, [](auto& m) { m.moveCaretToLineBoundary(true, true); }, {2, 7}},
        {"document end", "ab\ncd\n", {1, 1}, [](auto& m) { m.moveCaretToDocumentBoundary(true, false); }, {6, 6}},
        {"document start extending", "ab\ncd\n", {4, 4}, [](auto& m) { m.moveCaretToDocumentBoundary(false, true); }, {4, 0}},
        {"paragraph backward from a line start", "ab\ncd\nef", {6, 6}, [](auto& m) { m.moveParagraph(false); }, {6, 3}},
        {"paragraph forward from a line end", "ab\ncd\nef", {2, 2}, [](auto& m) { m.moveParagraph(true); }, {2, 5}},
    };
    // Each case shows its text anew, so no selection or remembered column carries over from the
    // case before.
    for (const auto& c : moves) {
        show(c.contents);
        model.setSelection(c.before);
        c.move(model);
        EXPECT_EQ(model.selection(), c.after) << c.name;
    }
}

TEST_F(CaretMovement, HomeOnAWrappedLineGoesToTheLineStart) {
    show("x\n" + std::string(2000, 'w') + "\n");
    // Row 0 is "x", so row 3 is the third visual row of the long line. Home has to pass two
    // wrapped rows to reach offset 2, where the document's line starts; stopping at the visual
    // row's start would give a larger offset.
    ViewRow third = *model.row(VisualRow(3));
    ASSERT_EQ(third.documentLine, DocumentLine(1));
    model.setSelection(TextSelection::caret(third.byteRange.lowerBound + 4));
    model.moveCaretToLineBoundary(false, false);
    EXPECT_EQ(caret(), 2);
}

// The column survives a row too short for it. The rows start at 0, 61 and 72, so from column 40
// the caret is held at the short row's end, 71, then returns to column 40 at 112.
TEST_F(CaretMovement, VerticalMovesKeepTheColumnThroughShortRows) {
    std::string longLine(60, 'l'), shortLine(10, 's');
    show(longLine + "\n" + shortLine + "\n" + longLine + "\n");
    model.setSelection(TextSelection::caret(40));
    model.moveCaretVertically(1, false);
    EXPECT_EQ(caret(), 61 + 10); // the short row's end
    model.moveCaretVertically(1, false);
    EXPECT_EQ(caret(), 72 + 40);
    model.moveCaretVertically(-1, false);
    model.moveCaretVertically(-1, false);
    EXPECT_EQ(caret(), 40);
    // Any other movement forgets the column.
    model.moveCaretHorizontally(true, false);
    EXPECT_FALSE(model.desiredCaretX);
}

TEST_F(CaretMovement, UpOnTheFirstRowAndDownOnTheLastStayOnTheirRow) {
    show("abcdef\nxyz");
    model.setSelection(TextSelection::caret(3));
    // A remembered x is planted that differs from the caret's own column. Up has no row to go to
    // but still places the caret by that x, so it moves from 3 to 1 within the first row.
    model.desiredCaretX = 10;
    model.moveCaretVertically(-1, false);
    EXPECT_EQ(caret(), 1);
    model.setSelection(TextSelection::caret(8));
    model.moveCaretVertically(1, false);
    EXPECT_EQ(caret(), 8);
}

// The first visible row stands in for the missing caret: row 1000 of 5-byte lines starts at 5000,
// which becomes the anchor, and one row down is 5005.
TEST_F(CaretMovement, WithoutASelectionMovesStartAtTheFirstVisibleRow) {
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "line\n";
    show(text);
    model.setScrollRow(1000);
    model.moveCaretVertically(1, true);
    EXPECT_EQ(model.selection(), (TextSelection{5000, 5005}));
}

// A page is one row less than what is visible, so a row of context remains: 30 rows give a step of
// 29, taking the caret from row 5 to row 34 in the same column.
TEST_F(CaretMovement, PagesMoveTheTextAndTheCaretTogether) {
    std::string text;
    for (int i = 0; i < 200; ++i) text += "ab\n";
    show(text, 800, 600); // 30 rows per page
    model.setSelection(TextSelection::caret(3 * 5 + 1));
    model.pageDown(false);
    EXPECT_EQ(model.scrollRow(), 29);
    EXPECT_EQ(caret(), 3 * 34 + 1);
    model.pageUp(true);
    EXPECT_EQ(model.scrollRow(), 0);
    EXPECT_EQ(model.selection(), (TextSelection{3 * 34 + 1, 3 * 5 + 1}));

    // With a single visible row, one row less would be no movement at all; the step is still 1.
    show(text, 800, 20); // one row per page
    model.setSelection(TextSelection::caret(0));
    model.pageDown(false);
    EXPECT_EQ(model.scrollRow(), 1);
    EXPECT_EQ(caret(), 3);
}

TEST_F(CaretMovement, CentringAndKeepingTheCaretInView) {
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "r\n";
    show(text, 800, 820); // 41 rows per page
    int beeps = 0;
    model.beep = [&] { ++beeps; };
    model.centerSelectionInVisibleArea();
    EXPECT_EQ(beeps, 1);
    // Rows are 2 bytes long, so offset 1000 is row 500. Centred among 41 rows it has 20 above it,
    // which puts row 480 at the top.
    model.setSelection(TextSelection::caret(1000));
    model.centerSelectionInVisibleArea();
    EXPECT_EQ(model.scrollRow(), 480);
    EXPECT_EQ(model.selection(), TextSelection::caret(1000));

    model.scrollByteIntoView(3000); // row 1500: a third of a page below the top
    EXPECT_NEAR(model.scrollRow(), 1500 - 41.0 / 3, 1e-9);
    double before = model.scrollRow();
    // Offset 3010 is row 1505, inside the 41 rows that now start near 1486.3, so the scroll
    // position must not change at all.
    model.scrollByteIntoView(3010); // already in sight
    EXPECT_EQ(model.scrollRow(), before);
}

// The order of calls matters: the word move leaves a caret at 0, so the check that character and
// row moves leave no selection has to come before it.
TEST_F(CaretMovement, WithoutADocumentOnlyBoundaryMovesLeaveACaret) {
    model.moveCaretHorizontally(true, false);
    model.moveCaretVertically(1, false);
    EXPECT_FALSE(model.selection());
    model.moveCaretByWord(true, false);
    EXPECT_EQ(model.selection(), TextSelection::caret(0));
    model.moveCaretToDocumentBoundary(true, false);
    EXPECT_EQ(model.selection(), TextSelection::caret(0));
}

// The argument is a byte offset anywhere in the line, not a line number. CR LF, LF and a lone CR
// at the very end are all left out: offset 7 lies in "cc", whose content is 6 to 8.
TEST_F(CaretMovement, LineContentRangeLeavesOutTheTerminator) {
    show("a\r\nbb\ncc\r");
    EXPECT_EQ(model.lineContentRange(1), (ByteRange{0, 1}));
    EXPECT_EQ(model.lineContentRange(4), (ByteRange{3, 5}));
    EXPECT_EQ(model.lineContentRange(7), (ByteRange{6, 8}));
}

TEST_F(CaretMovement, WordWindowIsCutAtCharacterStarts) {
    // A euro sign starting 4097 bytes before the offset: the window starts after it.
    std::string text = "\xE2\x82\xAC" + std::string(5000, 'a');
    auto document = show(text);
    // The window reaches 4096 bytes back, here to offset 1, the second byte of the euro sign. Its
    // start moves on to 3, and the caret's index shrinks with it, 4097 - 3 = 4094.
    WordWindow window = WordWindow::around(*document, TextEncoding::utf8, 4097);
    EXPECT_EQ(window.startOffset, 3);
    EXPECT_EQ(window.caretIndex, 4094);
    EXPECT_EQ(window.byteOffset(window.caretIndex), 4097);

    WordWindow atStart = WordWindow::around(*document, TextEncoding::utf8, 0);
    EXPECT_EQ(atStart.startOffset, 0);
    EXPECT_EQ(atStart.caretIndex, 0);
    WordWindow atEnd = WordWindow::around(*document, TextEncoding::utf8, document->length());
    EXPECT_EQ(atEnd.byteOffset(int64_t(atEnd.text.text.size())), document->length());

    // In a single-byte encoding the window is exact and a character is a byte.
    std::string latin(10000, '\xE9');
    auto single = show(latin);
    // 5000 - 4096 = 904 is the start, and 4096 bytes on either side make 8192.
    WordWindow bytes = WordWindow::around(*single, TextEncoding::latin1, 5000);
    EXPECT_EQ(bytes.startOffset, 904);
    EXPECT_EQ(bytes.text.text.size(), 8192u);
    EXPECT_EQ(bytes.byteOffset(100), 1004);
}

// A word move looks no further than the window around the caret, so a longer word takes several
// moves: 5000 + 4096 = 9096, and the same distance back.
TEST_F(CaretMovement, AWordLongerThanTheWindowStopsAtItsEdge) {
    show(std::string(10000, 'w'));
    model.setSelection(TextSelection::caret(5000));
    model.moveCaretByWord(true, false);
    EXPECT_EQ(caret(), 9096);
    model.moveCaretByWord(false, false);
    EXPECT_EQ(caret(), 5000);
}

TEST_F(CaretMovement, MovesBreakUndoCoalescingAndAnnounceTheSelection) {
    auto document = show("abc def");
    int changes = 0;
    // Set after the text is shown, so that the count covers the two calls below: setting the
    // selection announces itself just as the move does.
    model.onSelectionChange = [&] { ++changes; };
    model.setSelection(TextSelection::caret(0));
    model.moveCaretByWord(true, false);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(caret(), 3);
}

} // namespace
} // namespace quorvex::testing
