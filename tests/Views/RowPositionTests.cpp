/*
 * Checks how the text of a row, byte offsets in the file and x positions in the view map to one
 * another. Each fixture test loads contents with show(), takes a row from the model and compares
 * the results with numbers worked out by hand. In this view an ASCII character is 10 wide and a
 * row 20 high.
 */
#include <gtest/gtest.h>

#include <string>

#include "Search/EditModel.hpp"
#include "Views/Viewport/RowText.hpp"
#include "Views/ViewportSupport.hpp"

namespace quorvex::testing {
namespace {

using RowPositions = ViewportFixture;

// Right for ASCII only, as each byte becomes one UTF-16 unit.
std::u16string u16(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

TEST_F(RowPositions, RowTextDropsOnlyTheCarriageReturnThatEndsALine) {
    show("ab\r\ncd\re\nlast\r");
    EXPECT_EQ(model.rowContent(*model.row(VisualRow(0))).decoded.text, u"ab");
    RowContent middle = model.rowContent(*model.row(VisualRow(1)));
    // A CR inside a line belongs to the text; only one at the line's end is dropped.
    EXPECT_EQ(middle.decoded.text, u"cd\re");
    EXPECT_EQ(middle.drawn, u"cd\u200Be"); // drawn as one line, offsets kept
    RowContent last = model.rowContent(*model.row(VisualRow(2)));
    EXPECT_EQ(last.decoded.text, u"last");
    // "ab\r\n" takes bytes 0 to 3 and "cd\re\n" bytes 4 to 8, so "last" is 9 to 12 and the CR is
    // byte 13.
    EXPECT_EQ(last.end(), 13); // before the CR
}

TEST_F(RowPositions, LineAndParagraphSeparatorsStayInsideOneRow) {
    show("a\u2028b\u2029c\u0085d\n");
    RowContent row = model.rowContent(*model.row(VisualRow(0)));
    // Each separator becomes one zero-width space, so positions in the drawn text match those in
    // the decoded text.
    EXPECT_EQ(row.drawn, u"a\u200Bb\u200Bc\u200Bd");
    // Only the line feed ends a row. The second row is the empty one after it.
    EXPECT_EQ(model.totalRows(), 2);
}

TEST_F(RowPositions, ACharacterCutByTheWrapBelongsWhollyToTheRowItStartsIn) {
    // A long line wraps at 76 bytes in this view; the euro sign (3 bytes) starts at byte 75.
    std::string line = std::string(75, 'a') + "\xE2\x82\xAC" + std::string(1100, 'b');
    show(line, 800, 400);
    ASSERT_EQ(model.currentWrapBytes(), 76);
    ViewRow first = *model.row(VisualRow(0)), second = *model.row(VisualRow(1));
    // The range is cut by byte count alone, so it ends inside the euro sign, which takes bytes 75
    // to 77. The row's content therefore reaches to 78, and the next row's content starts there.
    ASSERT_EQ(first.byteRange, (ByteRange{0, 76}));
    RowContent head = model.rowContent(first), next = model.rowContent(second);
    EXPECT_EQ(head.decoded.text, std::u16string(75, u'a') + u"\u20AC");
    EXPECT_EQ(head.end(), 78);
    EXPECT_EQ(next.start, 78);
    EXPECT_EQ(model.chunkStartByte(second), 78);
    EXPECT_EQ(next.decoded.text.front(), u'b');
    // Every position in the first row is a character start: no caret inside the euro sign.
    EXPECT_EQ(model.byteOffset(first, 75 * 10 + 4), 75);
    // The sign's cell runs from 750 to 760. A point at 754 is nearer its left edge and gives 75;
    // 756 is nearer the right edge and gives 78.
    EXPECT_EQ(model.byteOffset(first, 75 * 10 + 6), 78);
    EXPECT_EQ(model.byteOffset(first, 5000), 78);
}

// Byte 0x82 would be a continuation byte in UTF-8, but in windows-1252 every byte is a character,
// so the start of a row must not be moved past any.
TEST_F(RowPositions, SingleByteRowsStartAtTheirFirstByte) {
    std::string line(1100, '\x82');
    show(line, 800, 400);
    model.setTextEncoding(TextEncoding::windows1252);
    ViewRow second = *model.row(VisualRow(1));
    EXPECT_EQ(model.chunkStartByte(second), second.byteRange.lowerBound);
    EXPECT_EQ(model.rowContent(second).decoded.text.size(), size_t(second.byteRange.count()));
}

// Offset to x and back gives the same offset for every character start of every kind of row;
// a point inside a character gives a character start.
TEST_F(RowPositions, OffsetsRoundTripThroughXOnEveryRowKind) {
    struct Case { const char* name; std::string contents; int64_t row; };
    const Case cases[] = {
        {"ascii", "hello world\n", 0},
        {"multi-byte", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80!\n", 0},
        {"invalid bytes", "a\xFF\xFE" "b\xE2\x82" "c\n", 0},
        {"tabs", "\tx\t\tyz\n", 0},
        {"crlf", "one\r\ntwo\r\n", 1},
        {"wrapped continuation", std::string(75, 'a') + "\xE2\x82\xAC" + std::string(1100, 'b'), 1},
        {"empty last row", "x\n", 1},
    };
    for (const auto& c : cases) {
        show(c.contents);
        ViewRow row = *model.row(VisualRow(c.row));
        RowContent content = model.rowContent(row);
        // Runs up to and including the size, so the position after the last character is tested
        // too.
        for (size_t unit = 0; unit <= content.decoded.text.size(); ++unit) {
            int64_t offset = content.byteOffset(int64_t(unit));
            double x = model.rowX(row, offset);
            EXPECT_EQ(model.byteOffset(row, x), offset) << c.name << " unit " << unit;
            EXPECT_EQ(model.caretX(offset, VisualRow(c.row)), x) << c.name;
            // From the view's point back to the offset.
            double y = (double(c.row) + 0.5) * 20;
            // The point is at mid-height of the row: for row 1 that is y = 30.
            EXPECT_EQ(model.byteOffsetAt(x + model.textOriginX(), y), offset) << c.name << " unit " << unit;
        }
    }
}

TEST_F(RowPositions, AnInvalidByteIsOneByteAndOneCharacterCell) {
    show("a\xFF" "b\n");
    ViewRow row = *model.row(VisualRow(0));
    EXPECT_EQ(model.rowX(row, 2), 20);
    // The invalid byte fills the cell from 10 to 20, so b spans 20 to 30: 21 falls before it, at
    // offset 2, and 29 after it, at offset 3.
    EXPECT_EQ(model.byteOffset(row, 21), 2);
    EXPECT_EQ(model.byteOffset(row, 29), 3);
}

TEST_F(RowPositions, HitsLeftOfTheTextAndPastItsEndClampToTheRow) {
    show("abc\r\ndef\n");
    ViewRow row = *model.row(VisualRow(0));
    EXPECT_EQ(model.byteOffset(row, -40), 0);
    EXPECT_EQ(model.byteOffset(row, 900), 3); // before the CR
    // An offset beyond the row is held to its end, three characters in.
    EXPECT_EQ(model.rowX(row, 99), 30);
}

TEST_F(RowPositions, APendingReplaceAllPlacesByCharacterCells) {
    auto document = show("aaaa bbbb\n");
    document->editModel().setRuleSynchronously(*ReplacementRule::make("a", "xyz", TextEncoding::utf8), document->sharedFile());
    ASSERT_TRUE(document->hasDisplayTransform());
    ViewRow row = *model.row(VisualRow(0));
    EXPECT_EQ(model.rowContent(row, true).decoded.text, u"xyzxyzxyzxyz bbbb");
    // Positions count cells of the original text: 36 rounds to the fourth cell edge, offset 4,
    // although the text with the replacements is 17 characters long. Far to the right the result
    // is 9, the end of the original line.
    EXPECT_EQ(model.byteOffset(row, 36), 4);
    EXPECT_EQ(model.byteOffset(row, 900), 9);
}

// The tab is not a line break and stays. The result keeps the length of the input, so indexes
// remain valid.
TEST(SingleLineText, ReplacesEveryLineBreakingCharacterOneForOne) {
    EXPECT_EQ(RowText::singleLineText(u"a\nb\vc\fd\re\u0085f\u2028g\u2029h\ti"),
              u"a\u200Bb\u200Bc\u200Bd\u200Be\u200Bf\u200Bg\u200Bh\ti");
    EXPECT_EQ(RowText::singleLineText(u16("plain")), u"plain");
}

} // namespace
} // namespace quorvex::testing
