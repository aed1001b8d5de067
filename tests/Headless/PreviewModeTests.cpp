/*
 * Runs --preview on temporary files and checks its report: the file, the rule, the match count,
 * then the edited rows. Rules that cannot be applied must give status 1, one fixed error line and
 * no report at all.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Support/HeadlessHarness.hpp"
#include "Support/TempDir.hpp"

using namespace quorvex::testing;
using ::testing::ElementsAreArray;

TEST(PreviewMode, ShowsTheFirstRowsWithTheRuleApplied) {
    TempDir dir;
    std::string thirty;
    std::vector<std::string> twenty;
    for (int i = 1; i <= 30; ++i) {
        thirty += "row " + std::to_string(i) + "\n";
        // Rows stop at 20, although the match count covers all 30 lines.
        if (i <= 20) twenty.push_back(std::to_string(i) + ": r0w " + std::to_string(i));
    }
    // The 3000 x's hold 1500 pairs, so the edited line is 1500 y's, shown as rows of 512, 512 and
    // 476 that repeat line number 1. A lone E9 byte is not valid UTF-8, yet the two-byte UTF-8
    // pattern finds it: characters are matched, not raw bytes. An empty file still prints the four
    // heading lines.
    struct Case {
        std::string text, pattern, replacement;
        std::string matches;
        std::vector<std::string> rows;
    } cases[] = {
        {thirty, "o", "0", "30", twenty},
        {std::string(3000, 'x'), "xx", "y", "1500",
         {"1: " + std::string(512, 'y'), "1: " + std::string(512, 'y'), "1: " + std::string(476, 'y')}},
        {"a-b\r\nb\n", "b", "c", "2", {"1: a-c\r", "2: c"}}, // a CR before the LF stays
        {"caf\xE9 caf\xE9\n", "\xC3\xA9", "e", "2", {"1: cafe cafe"}},
        {"", "a", "b", "0", {}},
    };
    for (const auto& c : cases) {
        const std::string path = dir.write("text", c.text);
        auto result = runQuorvex({"--preview", c.pattern, c.replacement, path});
        EXPECT_EQ(result.status, 0);
        std::vector<std::string> lines{"file:    " + path, "rule:    \"" + c.pattern + "\" -> \"" + c.replacement + "\"",
                                       "matches: " + c.matches, "--- first rows (edited preview) ---"};
        lines.insert(lines.end(), c.rows.begin(), c.rows.end());
        EXPECT_THAT(result.outLines(), ElementsAreArray(lines)) << c.pattern;
        EXPECT_EQ(result.err, "");
    }
}

TEST(PreviewMode, MarksACappedCountAsSearchDoes) {
    TempDir dir;
    // Every byte is a match, so 4,194,305 could be found, but the count stops at 1,000,000.
    auto result = runQuorvex({"--preview", "a", "b", dir.write("big", std::string(4'194'305, 'a'))});
    EXPECT_EQ(result.status, 0);
    ASSERT_GE(result.outLines().size(), 3u);
    EXPECT_EQ(result.outLines()[2], "matches: 1000000 (capped)");
}

TEST(PreviewMode, RefusesRulesItCannotApply) {
    TempDir dir;
    const std::string utf8 = dir.write("utf8", "abc\n");
    const std::string windows1252 = dir.write("cp1252", "caf\xE9\n");
    // Line breaks are refused in the pattern and the replacement alike; the last rule is valid and
    // fails only because its file does not exist.
    struct Case {
        std::string pattern, replacement, path;
    } cases[] = {
        {"", "x", utf8},
        {"a\nb", "x", utf8},
        {"a", "x\ny", utf8},
        {"\xE2\x86\x92", "x", windows1252}, // an arrow has no Windows-1252 byte
        {"a", "b", dir.file("missing")},
    };
    for (const auto& c : cases) {
        auto result = runQuorvex({"--preview", c.pattern, c.replacement, c.path});
        EXPECT_EQ(result.status, 1) << c.pattern;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "Quorvex: cannot preview (bad file or invalid rule)\n");
    }
}
