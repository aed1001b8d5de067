/*
 * Holds two ways of splitting a CSV line to the same rules: one returns field values as text, the
 * other the byte ranges of the fields in the encoded line. A shared table of lines goes through
 * both, so a rule changed in one parser alone shows up here. Further cases cover canonically
 * equivalent characters, trimming, a dialect without quotes and a delimiter that the encoding may
 * lack.
 */
#include <gtest/gtest.h>

#include "CSV/CSVParser.hpp"

using namespace quorvex;

namespace {

CSVDialect apostrophe(bool trims = false) { return CSVDialect{",", std::string("'"), false, false, trims}; }

// Turns the half-open ranges into plain pairs that can be compared with the table's literals.
std::vector<std::pair<int64_t, int64_t>> pairs(const std::vector<ByteRange>& ranges) {
    std::vector<std::pair<int64_t, int64_t>> result;
    for (auto r : ranges) result.emplace_back(r.lowerBound, r.upperBound);
    return result;
}

} // namespace

TEST(CSVParser, BothParsersAgreeOnFieldsAndBoundaries) {
    struct Case {
        std::string line;
        std::vector<std::string> fields;
        std::vector<std::pair<int64_t, int64_t>> ranges;
    };
    // Ranges include the enclosing quotes while values drop them: 'x,y' spans 0 to 5 but reads
    // x,y. An empty line is one empty field, a quote inside an unquoted field is data, text after
    // a closing quote joins the value, and an unclosed quote takes the rest of the line.
    const Case cases[] = {
        {"a,b,c", {"a", "b", "c"}, {{0, 1}, {2, 3}, {4, 5}}},
        {"", {""}, {{0, 0}}},
        {"a,", {"a", ""}, {{0, 1}, {2, 2}}},
        {"'x,y',z", {"x,y", "z"}, {{0, 5}, {6, 7}}},
        {"'a''b'", {"a'b"}, {{0, 6}}},
        {"a'b,c", {"a'b", "c"}, {{0, 3}, {4, 5}}},
        {"'ab'cd,e", {"abcd", "e"}, {{0, 6}, {7, 8}}},
        {"'abc,def", {"abc,def"}, {{0, 8}}},
        {"\u00e9,'\u00e8,x'", {"\u00e9", "\u00e8,x"}, {{0, 2}, {3, 9}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CSVParser::fields(c.line, apostrophe()), c.fields) << c.line;
        EXPECT_EQ(pairs(CSVParser::fieldByteRanges(byteView(c.line), apostrophe(), TextEncoding::utf8)), c.ranges) << c.line;
        CSVDialect doubleQuote = apostrophe();
        // Both quote characters are one byte long, so the swapped line must give the same ranges.
        doubleQuote.quote = std::string(1, '"');
        std::string swapped = c.line;
        std::replace(swapped.begin(), swapped.end(), '\'', '"');
        EXPECT_EQ(pairs(CSVParser::fieldByteRanges(byteView(swapped), doubleQuote, TextEncoding::utf8)), c.ranges) << swapped;
    }
}

TEST(CSVParser, BeyondASCIIDelimitersAndQuotesMatchCanonicallyEquivalentCharacters) {
    // U+037E is canonically a semicolon.
    CSVDialect semicolon{";", std::string("\""), false, false, false};
    EXPECT_EQ(CSVParser::fields("\u03b1\u037e\u03b2;\"\u03b3\u037e\"", semicolon),
              (std::vector<std::string>{"\u03b1", "\u03b2", "\u03b3\u037e"}));
    // Delimiter e-acute, quote e-grave, each met composed and decomposed; a doubled quote whose
    // second half is decomposed stays one quote in the value.
    CSVDialect accents{"\u00e9", std::string("\u00e8"), false, false, false};
    EXPECT_EQ(CSVParser::fields("xe\u0301y\u00e9e\u0300a\u00e8e\u0300b\u00e8", accents),
              (std::vector<std::string>{"x", "y", "a\u00e8b"}));
    // Cut once, split under several dialects: the same fields as from the line.
    const std::string line = "\u00e9t\u00e9,\"a;b\";c\u037ed";
    for (const char* delimiter : {",", ";", "\t", "|"}) {
        CSVDialect dialect{delimiter, std::string("\""), false, false, false};
        EXPECT_EQ(CSVParser::fields(CSVParser::cut(line), dialect), CSVParser::fields(line, dialect)) << delimiter;
    }
}

TEST(CSVParser, TrimmingAndMissingQuoteAndUnencodableDelimiter) {
    // The blank before the apostrophe makes it ordinary data, so trimming removes the outer blanks
    // but keeps both apostrophes and the blank between them.
    EXPECT_EQ(CSVParser::fields(" a , 'b ' ", apostrophe(true)), (std::vector<std::string>{"a", "'b '"}));
    EXPECT_EQ(CSVParser::fields(" a , 'b ' ", apostrophe(false)), (std::vector<std::string>{" a ", " 'b ' "}));
    EXPECT_EQ(CSVParser::fields("\u00a0x\u3000", apostrophe(true)), (std::vector<std::string>{"x"}));

    CSVDialect noQuote{",", std::nullopt, false, false, false};
    EXPECT_EQ(CSVParser::fields("'a,b'", noQuote), (std::vector<std::string>{"'a", "b'"}));

    // A delimiter with a combining mark is another character.
    CSVDialect comma{",", std::string("\""), false, false, false};
    // The comma and its mark form a single character, so the line stays one field.
    EXPECT_EQ(CSVParser::fields("a,\u0301b", comma).size(), 1u);

    CSVDialect euro{"\u20ac", std::string("\""), false, false, false};
    Bytes line = {'a', 0x80, 'b'};
    // Latin-1 has no euro sign, so byte 0x80 cannot be the delimiter. In Windows-1252 that byte is
    // the euro sign, and the line splits around it.
    EXPECT_EQ(CSVParser::fieldByteRanges(line, euro, TextEncoding::latin1).size(), 1u);
    EXPECT_EQ(pairs(CSVParser::fieldByteRanges(line, euro, TextEncoding::windows1252)),
              (std::vector<std::pair<int64_t, int64_t>>{{0, 1}, {2, 3}}));
}
