/*
 * Covers the path from CSV bytes to aligned columns on screen and back. CSVColumnLayout measures a
 * width per column, pads or cuts fields to those widths and says where columns and dividers fall.
 * CSVRowMap takes one row and a layout and translates between byte offsets in the row and display
 * columns. Both count display columns, not bytes, and leave a gap of two between neighbouring
 * cells, so a change to the gap or to character widths must reach both.
 */
#include <gtest/gtest.h>

#include "CSV/CSVColumnLayout.hpp"
#include "CSV/CSVRowMap.hpp"
#include "Storage/MappedFile.hpp"
#include "Support/TempDir.hpp"

using namespace quorvex;
using quorvex::testing::TempDir;

namespace {

const CSVDialect comma{",", std::string("\""), false, false, false};
const CSVDialect apostrophe{",", std::string("'"), false, false, false};

} // namespace

TEST(CSVColumnLayout, AlignedRowsOffsetsAndWidths) {
    CSVColumnLayout layout{{3, 5}};
    // ab is padded to 3 and followed by the gap of two; the second value keeps 4 characters and
    // gives its fifth column to the ellipsis.
    EXPECT_EQ(layout.alignedRow({"ab", "abcdefgh"}), "ab   abcd\u2026");
    // With a width of 1 the first character is shown rather than an ellipsis.
    EXPECT_EQ(CSVColumnLayout{{1}}.alignedRow({"abc"}), "a");
    EXPECT_EQ(CSVColumnLayout({{0, 1}}).alignedRow({"abc", "x"}), "  x");
    EXPECT_EQ(CSVColumnLayout{{3}}.alignedRow({"a"}), "a  ");
    // A field beyond the measured columns is appended after the gap, neither padded nor cut.
    EXPECT_EQ(CSVColumnLayout{{3}}.alignedRow({"a", "extra"}), "a    extra");
    EXPECT_EQ(CSVColumnLayout{{2}}.alignedRow({"e\u0301e\u0301e\u0301"}), "e\u0301\u2026");
    EXPECT_EQ(layout.alignedRow({}), "");

    // A divider stands in the second column of the gap. Column 0 fills 0 to 2 and the gap 3 and 4,
    // so the divider is at 4 and the next cell starts at 5.
    EXPECT_EQ(layout.dividerCharacterOffsets(), (std::vector<int>{4, 11}));
    EXPECT_EQ(CSVColumnLayout{}.dividerCharacterOffsets(), std::vector<int>{});
    // Column indexes past the end share the position after the last gap, 12.
    for (auto [column, offset] : std::vector<std::pair<int, int>>{{0, 0}, {1, 5}, {2, 12}, {7, 12}}) {
        EXPECT_EQ(layout.startCharacterOffset(column), offset) << column;
    }
    // The width comes first and the column second. A width of 0 is raised to 1, and a column that
    // does not exist leaves the layout unchanged.
    EXPECT_EQ(layout.settingWidth(0, 1).columnWidths, (std::vector<int>{3, 1}));
    EXPECT_EQ(layout.settingWidth(10, 5), layout);
}

TEST(CSVColumnLayout, MeasuresValuesByCharactersWithCapAndHeadLimits) {
    TempDir dir;
    std::string contents = std::string(100, 'x') + ",,\"a\"\"b\"\n" + "\u00e9t\u00e9,,c\n";
    auto file = MappedFile::open(dir.write("t.csv", contents));
    // The run of 100 is capped at 40, the empty column measures 0, and the third value counts as
    // a"b, without its enclosing quotes and with the doubled quote as one.
    EXPECT_EQ(CSVColumnLayout::measure(*file, comma, TextEncoding::utf8).columnWidths, (std::vector<int>{40, 0, 3}));

    auto empty = MappedFile::open(dir.write("e.csv", ""));
    EXPECT_TRUE(CSVColumnLayout::measure(*empty, comma, TextEncoding::utf8).columnWidths.empty());

    // Whole up to 4 MiB; beyond, the first MiB up to its last LF and at most 2,000 lines.
    std::string body;
    while (body.size() < 4'194'304 - 12) body += "a\n";
    std::string whole = body + std::string(4'194'304 - body.size() - 1, 'b') + "\n";
    ASSERT_EQ(whole.size(), 4'194'304u);
    auto wholeFile = MappedFile::open(dir.write("whole.csv", whole));
    // The body stops at 4,194,292 bytes, which leaves 11 characters and a line feed. A width of 11
    // therefore proves that the last line was read.
    int lastLine = int(whole.size() - body.size() - 1);
    EXPECT_EQ(CSVColumnLayout::measure(*wholeFile, comma, TextEncoding::utf8).columnWidths, std::vector<int>{lastLine});
    // One more byte passes the limit, so the wide last line is no longer seen and the width falls
    // to 1.
    auto cutFile = MappedFile::open(dir.write("cut.csv", whole + "c"));
    EXPECT_EQ(CSVColumnLayout::measure(*cutFile, comma, TextEncoding::utf8).columnWidths, std::vector<int>{1});

    // The wide line comes right after 2,000 short ones, at byte 4,000. It lies well inside the
    // first MiB, so only the line limit can exclude it.
    std::string lateWide;
    for (int i = 0; i < 2'000; ++i) lateWide += "a\n";
    lateWide += "abcdef\n";
    lateWide += std::string(4'194'305 - lateWide.size(), 'z');
    auto lateFile = MappedFile::open(dir.write("late.csv", lateWide));
    EXPECT_EQ(CSVColumnLayout::measure(*lateFile, comma, TextEncoding::utf8).columnWidths, std::vector<int>{1});
}

TEST(CSVColumnLayout, WidthsCountDisplayColumns) {
    TempDir dir;
    auto file = MappedFile::open(dir.write("wide.csv", "\u6771\u4EAC\u90FD,x\ncafe\u0301,\U0001F600\U0001F600\n"));
    EXPECT_EQ(CSVColumnLayout::measure(*file, comma, TextEncoding::utf8).columnWidths, (std::vector<int>{6, 4}));
    // Cut to the column's display width: a wide character that does not fit leaves a blank.
    const std::string tokyo = "\u6771\u4EAC\u90FD";
    EXPECT_EQ((CSVColumnLayout{{5, 4}}.alignedRow({tokyo, "x"})), "\u6771\u4EAC\u2026  x   ");
    // One wide character and the ellipsis take 3 of the 4 columns. A second wide character would
    // need 5, so a blank fills the rest.
    EXPECT_EQ(CSVColumnLayout{{4}}.alignedRow({tokyo}), "\u6771\u2026 ");
    EXPECT_EQ(CSVColumnLayout{{6}}.alignedRow({tokyo}), tokyo);
    EXPECT_EQ(CSVColumnLayout{{1}}.alignedRow({tokyo}), "\u2026");
    EXPECT_EQ(CSVColumnLayout{{3}}.alignedRow({"ab\u6771"}), "ab\u2026");
    EXPECT_EQ(CSVColumnLayout{{0}}.alignedRow({tokyo, "x"}), "  x");
}

TEST(CSVRowMap, CellsAndColumnMapping) {
    std::string row = "'ab',cd";
    CSVRowMap map(byteView(row), apostrophe, CSVColumnLayout{{5, 5}}, TextEncoding::utf8);
    ASSERT_EQ(map.cells.size(), 2u);
    // A cell holds its byte range with quotes, the start and end of its value without them, and
    // its display range. The second cell starts at 5 + 2 = 7.
    EXPECT_EQ(map.cells[0], (CSVRowMap::Cell{{0, 4}, 1, 3, {0, 5}}));
    EXPECT_EQ(map.cells[1], (CSVRowMap::Cell{{5, 7}, 5, 7, {7, 12}}));
    for (auto [byte, column] : std::vector<std::pair<int, int>>{{0, 0}, {2, 1}, {4, 3}, {5, 7}}) {
        EXPECT_EQ(map.displayColumn(byte), column) << byte;
    }
    // Columns 3 to 6 are padding and gap and map to the end of the first field, byte 4. Columns
    // past the row stop at its length, 7.
    for (auto [column, byte] : std::vector<std::pair<int, int>>{{3, 4}, {5, 4}, {6, 4}, {8, 6}, {12, 7}, {40, 7}}) {
        EXPECT_EQ(map.byteOffset(column), byte) << column;
    }
    EXPECT_EQ(map.fieldBytes(0), toBytes("'ab'"));

    std::string longRow = "abcdefgh";
    CSVRowMap narrow(byteView(longRow), apostrophe, CSVColumnLayout{{3}}, TextEncoding::utf8);
    EXPECT_EQ(narrow.byteOffset(2), 2);
    // Column 2 shows the ellipsis and maps to the third character. Column 3 is past the cell and
    // goes to the end of the field, beyond the hidden characters.
    EXPECT_EQ(narrow.byteOffset(3), 8);

    CSVDialect trimming = apostrophe;
    trimming.trimsFieldWhitespace = true;
    std::string blanks = " a , 'b ' ";
    CSVRowMap trimmed(byteView(blanks), trimming, CSVColumnLayout{}, TextEncoding::utf8);
    EXPECT_EQ(trimmed.cells[1].valueStart, 6);
    EXPECT_EQ(trimmed.cells[1].valueEnd, 8);  // "b " without the apostrophes

    std::string accented = "\u00e9,x";
    CSVRowMap utf8(byteView(accented), comma, CSVColumnLayout{}, TextEncoding::utf8);
    // An empty layout leaves a cell as wide as its value. The same two bytes are one character in
    // UTF-8 and two in Latin-1.
    EXPECT_EQ(utf8.cells[0].displayRange, (ByteRange{0, 1}));
    CSVRowMap latin(byteView(accented), comma, CSVColumnLayout{}, TextEncoding::latin1);
    EXPECT_EQ(latin.cells[0].displayRange, (ByteRange{0, 2}));

    std::string lone = "'";
    CSVRowMap quoteOnly(byteView(lone), apostrophe, CSVColumnLayout{}, TextEncoding::utf8);
    // An opening quote that is never closed gives an empty value just after it.
    EXPECT_EQ(quoteOnly.cells[0].valueStart, 1);
    EXPECT_EQ(quoteOnly.cells[0].valueEnd, 1);
}

TEST(CSVRowMap, RoundTripsEveryDrawnCharacterOfEveryCell) {
    std::string row = "\"q,\"\"x\"\",y\",plain,\u00e9l\u00e8ve,,last";
    CSVRowMap map(byteView(row), comma, CSVColumnLayout{{20, 20, 20, 20, 20}}, TextEncoding::utf8);
    for (const auto& cell : map.cells) {
        int64_t previous = -1;
        // The loop has no condition of its own: it ends once a column maps to the end of the
        // value, at once for the empty cell. Widths of 20 keep the values from being cut, which
        // would hide bytes.
        for (int64_t column = cell.displayRange.lowerBound;; ++column) {
            int64_t b = map.byteOffset(column);
            if (b >= cell.valueEnd) break;
            EXPECT_GT(b, previous) << column;
            EXPECT_EQ(map.displayColumn(b), column) << b;
            previous = b;
        }
    }
    // A doubled quote is drawn as one character, so what follows it maps to its own bytes.
    std::string doubled = "\"a\"\"b\",z";
    CSVRowMap quoted(byteView(doubled), comma, CSVColumnLayout{}, TextEncoding::utf8);
    EXPECT_EQ(quoted.cells[0].displayRange, (ByteRange{0, 3}));
    // Column 1 stands for the quote pair at bytes 2 and 3, so column 2 continues at byte 4.
    EXPECT_EQ(quoted.byteOffset(1), 2);
    EXPECT_EQ(quoted.byteOffset(2), 4);
    EXPECT_EQ(quoted.displayColumn(4), 2);
    // Wide characters take two columns and marks none; a column inside a wide character's
    // right half lands after it.
    std::string wide = "\u6771\u4EAC,cafe\u0301,x";
    CSVRowMap map2(byteView(wide), comma, CSVColumnLayout{}, TextEncoding::utf8);
    EXPECT_EQ(map2.cells[0].displayRange, (ByteRange{0, 4}));
    EXPECT_EQ(map2.cells[1].displayRange, (ByteRange{6, 10}));
    // The second cell starts at byte 7 and column 6. Its e is at byte 10 and column 9; the two
    // bytes of the mark add no column, so the comma at byte 13 maps to 10.
    for (auto [byte, column] : std::vector<std::pair<int, int>>{{0, 0}, {3, 2}, {6, 4}, {10, 9}, {13, 10}}) {
        EXPECT_EQ(map2.displayColumn(byte), column) << byte;
    }
    for (auto [column, byte] : std::vector<std::pair<int, int>>{{0, 0}, {1, 3}, {2, 3}, {3, 6}, {9, 10}, {10, 13}}) {
        EXPECT_EQ(map2.byteOffset(column), byte) << column;
    }
    // Unquoted, two quotes are two characters.
    std::string plain = "a\"\"b";
    EXPECT_EQ(CSVRowMap(byteView(plain), comma, CSVColumnLayout{}, TextEncoding::utf8).byteOffset(2), 2);
}
