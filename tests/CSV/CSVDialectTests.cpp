/*
 * Checks how CSVDialect::detect infers a delimiter and a header row from a file's name and first
 * lines, and how two dialects compare. The detection tests write a small file, map it and read it
 * as UTF-8 through one helper. The extension sets how much of the sample must agree on a
 * delimiter, and numeric fields settle whether the first row is a header.
 */
#include <gtest/gtest.h>

#include "CSV/CSVDialect.hpp"
#include "Storage/MappedFile.hpp"
#include "Support/TempDir.hpp"

using namespace quorvex;
using quorvex::testing::TempDir;

namespace {

// The name matters as much as the contents: the same text can yield a dialect as .csv and none as
// .txt.
std::optional<CSVDialect> detect(const TempDir& dir, const std::string& name, const std::string& contents) {
    auto file = MappedFile::open(dir.write(name, contents));
    return CSVDialect::detect(*file, TextEncoding::utf8);
}

} // namespace

TEST(CSVDialect, DetectionTable) {
    TempDir dir;
    struct Case {
        std::string name, contents;
        std::optional<std::string> delimiter;
        bool header;
    };
    // The limits are inclusive: in half.csv two of four lines split at the comma, which is just
    // enough for .csv. Blank lines do not count, so blank.txt has two agreeing rows. A header
    // needs a first row without numbers and a number below it: semi.csv has both, while 2024 in
    // the first row of year.csv rules it out.
    const Case cases[] = {
        {"data.csv", "a,b,c\n1,2,3\n4,5,6\n", ",", true},
        {"data.txt", "a,b,c\n1,2,3\n4,5,6\n", ",", true},
        {"notes.txt", "a,b,c\nd,e,f\ng,h,i\nj,k\n", std::nullopt, false},  // 0.75 < 0.9
        {"notes.csv", "a,b,c\nd,e,f\ng,h,i\nj,k\n", ",", false},            // 0.75 >= 0.5
        {".csv", "a,b,c\nd,e,f\ng,h,i\nj,k\n", ",", false},                 // the name is all extension
        {"half.csv", "a,b\nc,d\ne\nf\n", ",", false},                       // exactly 0.5
        {"nine.dat", "a,b\nc,d\ne,f\ng,h\ni,j\nk,l\nm,n\no,p\nq,r\ns\n", ",", false},  // exactly 0.9
        {"one.txt", "a,b\n", ",", false},
        {"prose.txt", "It was a dark night.\nNothing happened.\n", std::nullopt, false},
        {"semi.csv", "a;b\n1;2\n", ";", true},
        {"tie.txt", "a,b;c\nd,e;f\n", ",", false},
        {"tie.psv", "a|b,c\nd|e,f\n", "|", false},
        {"more.txt", "a,b,c;d\ne,f,g;h\n", ",", false},
        {"quoted.txt", "\"x,y\",z\n\"u,v\",w\n", ",", false},
        {"crlf.csv", "a,b,c\r\n1,2,3\r\n", ",", true},
        {"blank.txt", "a,b\n\n\n1,2\n\n", ",", true},
        {"year.csv", "2024,b\n1,2\n", ",", false},
        {"space.csv", "name,size\na, 12\n", ",", false},
        {"nospace.csv", "name,size\na,12\n", ",", true},
        {"tabs.tsv", "a\tb\n1\t2\n", "\t", true},
        {"empty.csv", "", std::nullopt, false},
        // The Greek question mark is a semicolon once in NFC, as the lines' characters compare.
        {"greek.txt", "a\u037eb\nc\u037ed\n", ";", false},
        {"greek-mixed.txt", "\u00e9;b\nc\u037ed\n", ";", false},
        {"few.txt", "caf\u00e9,b\nc\nd\ne\nf\ng\nh\ni\nj\nk\n", std::nullopt, false},  // 0.1 < 0.9
        {"few.csv", "caf\u00e9,b\nc,d\ne\nf\n", ",", false},                                 // exactly 0.5
    };
    for (const auto& c : cases) {
        auto dialect = detect(dir, c.name, c.contents);
        // A mismatch ends the test here, so neither optional is dereferenced while empty below.
        ASSERT_EQ(dialect.has_value(), c.delimiter.has_value()) << c.name;
        if (!dialect) continue;
        EXPECT_EQ(dialect->delimiter, *c.delimiter) << c.name;
        EXPECT_EQ(dialect->hasHeaderRow, c.header) << c.name;
        EXPECT_EQ(dialect->quote, std::optional<std::string>("\"")) << c.name;
        EXPECT_TRUE(dialect->pinsHeaderRow);
        EXPECT_FALSE(dialect->trimsFieldWhitespace);
    }
}

TEST(CSVDialect, NumericFieldsDecideTheHeaderRow) {
    TempDir dir;
    // The first row is plain text, so the field under value alone decides; a blank before or after
    // the digits keeps it from counting as a number.
    const std::pair<std::string, bool> fields[] = {{"1e3", true}, {"-0.5", true}, {"0x1A", true}, {"inf", true},
                                                   {"NaN", true}, {"1 ", false},  {" 12", false}, {"x", false}};
    for (const auto& [field, numeric] : fields) {
        auto dialect = detect(dir, "n.csv", "name,value\nrow," + field + "\n");
        ASSERT_TRUE(dialect);
        EXPECT_EQ(dialect->hasHeaderRow, numeric) << field;
    }
}

TEST(CSVDialect, SamplesOnlyTheHeadUpToItsLastLineBreak) {
    TempDir dir;
    // Eight long rows, then a row without delimiters that the 64 KiB head cuts: sampled, it
    // would lower the agreement to 8/9, below the 0.9 a ".txt" file needs.
    std::string row(7'497, 'a');
    std::string contents;
    for (int i = 0; i < 8; ++i) contents += row + ",b\n";
    // Each row above takes 7,500 bytes, 60,000 in all, so the 65,536-byte head ends 5,536 bytes
    // into this one. Cut back to the last line break, the sample is eight rows that all agree.
    contents += std::string(10'000, 'z') + "\n";
    auto dialect = detect(dir, "big.txt", contents);
    ASSERT_TRUE(dialect);
    EXPECT_EQ(dialect->delimiter, ",");

    // The head holds no line break and no delimiter, so even the lower limit for .csv gives no
    // dialect.
    std::string oneLine(70'000, 'a');
    EXPECT_FALSE(detect(dir, "long.csv", oneLine));
}

TEST(CSVDialect, EqualityComparesCharactersCanonically) {
    // The delimiters are one accented letter in composed and decomposed form: different bytes, but
    // canonically equivalent.
    CSVDialect a{"\u00e9", std::string("\""), true, true, false};
    CSVDialect b{"e\u0301", std::string("\""), true, true, false};
    EXPECT_EQ(a, b);
    // A missing quote differs from a present one, so equality covers more than the delimiter.
    b.quote.reset();
    EXPECT_NE(a, b);
}
