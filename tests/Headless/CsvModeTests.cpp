/*
 * Runs the program with --csv on small temporary files and compares exit status, standard output
 * and standard error exactly, for inputs that parse and for two that must fail.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Support/HeadlessHarness.hpp"
#include "Support/TempDir.hpp"

using namespace quorvex::testing;
using ::testing::ElementsAre;

TEST(CsvMode, ReportsDialectWidthsAndAlignedRows) {
    TempDir dir;
    // The optional argument caps the printed rows, header included: with 3, limit.csv shows the
    // header, 1 2 and 3 4, and its blank lines use up no row. A column is as wide as its widest
    // cell, so alpha and size give [5, 4] in t.csv, and the last cell of a row is padded too.
    struct Case {
        std::string name, text;
        std::vector<std::string> extra;
        std::vector<std::string> lines;
    } cases[] = {
        {"t.csv",
         "name,size\r\nalpha,12\r\n\"b,c\",3\r\n",
         {},
         {"delimiter: ,", "quote: \"", "header row: true", "columns: [5, 4]", "name   size", "alpha  12  ",
          "b,c    3   "}},
        {"t.tsv", "a\tb\n1\t2\n", {}, {"delimiter: \\t", "quote: \"", "header row: true", "columns: [1, 1]", "a  b", "1  2"}},
        {"limit.csv", "a,b\n\n\n1,2\n3,4\n5,6\n", {"3"}, {"delimiter: ,", "quote: \"", "header row: true", "columns: [1, 1]", "a  b", "1  2", "3  4"}},
        {"zero.csv", "a,b\n1,2\n", {"0"}, {"delimiter: ,", "quote: \"", "header row: true", "columns: [1, 1]"}},
        {"octal.csv", "a,b\n1,2\n3,4\n", {"007"}, {"delimiter: ,", "quote: \"", "header row: true", "columns: [1, 1]", "a  b", "1  2", "3  4"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = {"--csv", dir.write(c.name, c.text)};
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        auto result = runQuorvex(arguments);
        EXPECT_EQ(result.status, 0) << c.name;
        EXPECT_EQ(result.outLines(), c.lines) << c.name;
        EXPECT_EQ(result.err, "") << c.name;
    }
}

// The two failures use different streams: undelimited text is answered on standard output, a
// missing file on standard error.
TEST(CsvMode, ProseAndUnopenableFilesFail) {
    TempDir dir;
    auto prose = runQuorvex({"--csv", dir.write("p.txt", "It was late.\nNobody came.\n")});
    EXPECT_EQ(prose.status, 1);
    EXPECT_EQ(prose.out, "not delimited data\n");
    EXPECT_EQ(prose.err, "");

    auto missing = runQuorvex({"--csv", dir.file("none.csv")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "error: cannot open " + dir.file("none.csv") + "\n");
}
