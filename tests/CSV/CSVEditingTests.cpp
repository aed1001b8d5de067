/*
 * Pins down how edits to cells, edits to columns and sorting keep CSV text well formed. Cell edits
 * come back as a byte range, its replacement and a trailing count, or as no value when nothing can
 * or need be done. Column changes rewrite a whole table, and sorting reorders whole lines by one
 * field. Both of these take a cancellation callback, give no value when it stops them, and throw
 * CSVTableRefusal when a quoted record runs over several lines.
 */
#include <gtest/gtest.h>

#include "CSV/CSVCellEditing.hpp"
#include "CSV/CSVColumnEditing.hpp"
#include "CSV/CSVSorter.hpp"
#include "CSV/CSVTableRefusal.hpp"

using namespace quorvex;

namespace {

const CSVDialect comma{",", std::string("\""), false, false, false};
const CSVDialect noQuote{",", std::nullopt, false, false, false};
const auto never = [] { return false; };

// A cancelled change becomes a marker text, so a comparison fails with a readable message instead
// of dereferencing an empty optional.
std::string rewrite(const std::string& text, CSVColumnChange change, const CSVDialect& dialect = comma) {
    auto result = CSVColumnEditing::applying(change, byteView(text), dialect, TextEncoding::utf8, never);
    return result ? std::string(result->begin(), result->end()) : "<cancelled>";
}

// In the expected insertions, after counts the replacement bytes to the right of the inserted
// text: for "a,b" with its quotes, 2 bytes follow the comma, the b and the closing quote.
CSVCellEdit edit(ByteRange range, const std::string& replacement, int64_t after) {
    return {range, toBytes(replacement), after};
}

} // namespace

TEST(CSVCellEditing, QuotingRules) {
    for (auto [value, needs] : std::vector<std::pair<std::string, bool>>{
             {"a,b", true}, {"a\nb", true}, {"a\rb", true}, {"a\"b", true}, {"ab", false}}) {
        EXPECT_EQ(CSVCellEditing::needsQuoting(byteView(value), comma, TextEncoding::utf8), needs) << value;
    }
    // Without a quote character in the dialect a quote is plain data, so it forces nothing.
    EXPECT_FALSE(CSVCellEditing::needsQuoting(byteView("a\"b"), noQuote, TextEncoding::utf8));
    // The inner quote is doubled, which makes 4 bytes of 3; the enclosing pair is not counted.
    EXPECT_EQ(CSVCellEditing::storedLength(byteView("a\"b"), comma, TextEncoding::utf8), 4);
}

TEST(CSVCellEditing, InsertionsKeepTheCellIntact) {
    auto insert = [](const std::string& text, ByteRange range, const std::string& field, const CSVDialect& dialect) {
        return CSVCellEditing::insertion(byteView(text), range, byteView(field), dialect, TextEncoding::utf8);
    };
    // Inserting a delimiter replaces the whole field, because quotes must go on both sides of it.
    EXPECT_EQ(insert(",", {1, 1}, "ab", comma), edit({0, 2}, "\"a,b\"", 2));
    EXPECT_EQ(insert("\"", {2, 2}, "\"ab\"", comma), edit({2, 2}, "\"\"", 0));
    // A caret before the opening quote moves inside it. Text placed at byte 0 would leave the
    // quote in the middle of the field, where it no longer opens it.
    EXPECT_EQ(insert("x", {0, 0}, "\"ab\"", comma), edit({1, 1}, "x", 0));
    EXPECT_EQ(insert("x", {0, 4}, "\"ab\"", comma), edit({1, 3}, "x", 0));
    // With no quote character the comma would split the cell in two, so there is no edit to offer.
    EXPECT_EQ(insert(",", {1, 1}, "ab", noQuote), std::nullopt);
    EXPECT_EQ(insert("x", {1, 1}, "ab", comma), edit({1, 1}, "x", 0));
    // Quotes already in an unquoted field are doubled when it becomes quoted.
    EXPECT_EQ(insert(",", {3, 3}, "a\"b", comma), edit({0, 3}, "\"a\"\"b,\"", 1));
}

TEST(CSVCellEditing, ClearingKeepsStructure) {
    auto clear = [](ByteRange selection, const std::string& lines) {
        return CSVCellEditing::clearing(selection, byteView(lines), comma, TextEncoding::utf8);
    };
    // The delimiters in the selection survive: bc and d go, the comma between them stays, and the
    // row still has three fields.
    EXPECT_EQ(clear({1, 6}, "a,bc,d"), edit({2, 6}, ",", 1));
    // Only a delimiter is selected, so there is nothing to clear.
    EXPECT_EQ(clear({1, 2}, "a,bc,d"), std::nullopt);
    EXPECT_EQ(clear({2, 5}, "a,b\nc,d"), edit({2, 5}, "\n", 1));
    EXPECT_EQ(clear({2, 6}, "a,b\r\nc,d"), edit({2, 6}, "\r\n", 2));
    // Selecting the quotes as well still empties only what lies between them.
    EXPECT_EQ(clear({0, 4}, "\"ab\""), edit({1, 3}, "", 0));
}

TEST(CSVCellEditing, CharacterUnits) {
    Bytes quote = toBytes("\"");
    auto units = [&](const std::string& field, bool singleByte) {
        return CSVCellEditing::characterUnits(byteView(field), quote, singleByte);
    };
    // A doubled quote inside a quoted field is one unit of two bytes, and the enclosing quotes
    // belong to no unit. In the unquoted field below, the same two quotes count separately.
    EXPECT_EQ(units("\"a\"\"b\"", false), (std::vector<ByteRange>{{1, 2}, {2, 4}, {4, 5}}));
    EXPECT_EQ(units("a\"\"b", false).size(), 4u);
    EXPECT_EQ(units("\u00e9", false), (std::vector<ByteRange>{{0, 2}}));
    EXPECT_EQ(units("\u00e9", true), (std::vector<ByteRange>{{0, 1}, {1, 2}}));
    EXPECT_TRUE(units("\"\"", false).empty());
}

TEST(CSVColumnEditing, InsertsAndRemovesColumns) {
    const std::string table = "a,b\nc\n\nd,e,f";
    // A row is widened only if it reaches the insertion point: c gains a field at index 1 but
    // stays as it is at index 2. The blank line is left alone in both cases.
    EXPECT_EQ(rewrite(table, CSVColumnChange::insertion(1, 0)), "a,,b\nc,\n\nd,,e,f");
    EXPECT_EQ(rewrite(table, CSVColumnChange::insertion(2, 0)), "a,b,\nc\n\nd,e,,f");
    EXPECT_EQ(rewrite("a,b,c\n", CSVColumnChange::removal(0)), "b,c\n");
    EXPECT_EQ(rewrite("a,b,c\n", CSVColumnChange::removal(2)), "a,b\n");
    EXPECT_EQ(rewrite("a\n", CSVColumnChange::removal(1)), "a\n");
    // Removing the only field keeps the line end, so the number of lines does not change.
    EXPECT_EQ(rewrite("a\n", CSVColumnChange::removal(0)), "\n");
    EXPECT_EQ(rewrite("\"x,y\",z\r\nu,v\r\n", CSVColumnChange::removal(0)), "z\r\nv\r\n");
    EXPECT_EQ(rewrite("\"x,y\",z\r\nu,v", CSVColumnChange::insertion(1, 0)), "\"x,y\",,z\r\nu,,v");
    EXPECT_EQ(rewrite("", CSVColumnChange::removal(0)), "");
}

TEST(CSVColumnEditing, CancelsEvery4096LinesAndRefusesRecordsSpanningLines) {
    std::string big;
    for (int i = 0; i < 5'000; ++i) big += "a,b\n";
    // The callback answers true at its first call, so a count of 1 shows that the work stopped
    // there. The two-line table below is finished before the callback is asked, and succeeds
    // although it would answer true.
    int calls = 0;
    auto cancelled = CSVColumnEditing::applying(CSVColumnChange::removal(0), byteView(big), comma, TextEncoding::utf8,
                                                [&] { ++calls; return true; });
    EXPECT_FALSE(cancelled);
    EXPECT_EQ(calls, 1);
    std::string small = "a,b\nc,d\n";
    EXPECT_TRUE(CSVColumnEditing::applying(CSVColumnChange::removal(0), byteView(small), comma, TextEncoding::utf8,
                                           [] { return true; }));

    // The record "x<LF>y" must not be split into two rows.
    EXPECT_THROW(rewrite("a,\"x\ny\",b\nc,d,e\n", CSVColumnChange::insertion(1, 0)), CSVTableRefusal);
}


TEST(CSVSorter, NaturalOrderStableTiesHeaderAndCancellation) {
    auto sort = [](std::vector<std::string> lines, bool header, bool descending, int column = 0) {
        CSVDialect dialect = comma;
        dialect.hasHeaderRow = header;
        return *CSVSorter::sorted(lines, column, dialect, descending, never);
    };
    using Lines = std::vector<std::string>;
    EXPECT_EQ(sort({"file10", "file9", "file1"}, false, false), (Lines{"file1", "file9", "file10"}));
    EXPECT_EQ(sort({"file10", "file9", "file1"}, false, true), (Lines{"file10", "file9", "file1"}));
    EXPECT_EQ(sort({"name", "b", "a"}, true, false), (Lines{"name", "a", "b"}));
    EXPECT_EQ(sort({"name", "a", "b"}, true, true), (Lines{"name", "b", "a"}));
    // 1 and 01 compare as equal, so their lines keep the input order. Descending must keep it too,
    // which rules out sorting upwards and reversing the result.
    EXPECT_EQ(sort({"1,x", "01,y", "1,z"}, false, false), (Lines{"1,x", "01,y", "1,z"}));
    EXPECT_EQ(sort({"1,x", "01,y", "1,z"}, false, true), (Lines{"1,x", "01,y", "1,z"}));
    // A line without the sort column ranks below those that have it: first when ascending, last
    // when descending.
    EXPECT_EQ(sort({"a,2", "b", "c,1"}, false, false, 1), (Lines{"b", "c,1", "a,2"}));
    EXPECT_EQ(sort({"a,2", "b", "c,1"}, false, true, 1), (Lines{"a,2", "c,1", "b"}));
    EXPECT_EQ(sort({"x,\"b,c\"", "y,\"b,a\""}, false, false, 1), (Lines{"y,\"b,a\"", "x,\"b,c\""}));
    EXPECT_EQ(sort({}, true, false), Lines{});
    EXPECT_EQ(sort({"header"}, true, false), Lines{"header"});

    CSVDialect trimming = comma;
    trimming.trimsFieldWhitespace = true;
    // Trimming affects the comparison only; the line itself keeps its leading blank.
    EXPECT_EQ(*CSVSorter::sorted({"c", " b", "a"}, 0, trimming, false, never), (Lines{"a", " b", "c"}));

    int calls = 0;
    // A single line needs no comparison, so the callback is not consulted and cannot cancel.
    EXPECT_TRUE(CSVSorter::sorted({"one"}, 0, comma, false, [&] { ++calls; return true; }));
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(CSVSorter::sorted({"b", "a"}, 0, comma, false, [] { return true; }));
    // A record spanning lines is refused wherever it stands, the header line included.
    CSVDialect headed = comma;
    headed.hasHeaderRow = true;
    // Under headed, the first list opens its quote in the header line and the second one in the
    // data below it.
    for (const CSVDialect& dialect : {comma, headed}) {
        EXPECT_THROW(CSVSorter::sorted({"\"open", "close\"", "z"}, 0, dialect, false, never), CSVTableRefusal);
        EXPECT_THROW(CSVSorter::sorted({"h", "b", "\"open", "close\""}, 0, dialect, false, never), CSVTableRefusal);
    }
}
