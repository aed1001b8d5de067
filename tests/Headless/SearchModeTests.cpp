/*
 * Runs the executable's --search and --search-regex modes on scratch files and compares the
 * report, or the error text, with what each case expects. The table tests for successful runs put
 * the lines that depend on the path in front of the case's own lines, and report() closes the list
 * with a matcher for the timing line. Offsets and lengths are bytes in the file, not characters.
 * Failing runs must leave standard output empty; their status is 2 for a pattern that is rejected
 * and 1 for the other failures.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Support/HeadlessHarness.hpp"
#include "Support/TempDir.hpp"

using namespace quorvex::testing;
using ::testing::ElementsAreArray;
using ::testing::Matcher;
using ::testing::MatchesRegex;

namespace {

// The expected report: the fixed lines, then the timing line.
std::vector<Matcher<const std::string&>> report(std::vector<std::string> lines) {
    // Each fixed line turns into a matcher for exactly that text, so it can share one list with
    // the regular expression below. The callers compare element by element, so a missing or extra
    // line fails as well.
    std::vector<Matcher<const std::string&>> matchers(lines.begin(), lines.end());
    matchers.push_back(MatchesRegex(timed("scanned: ")));
    return matchers;
}

} // namespace

TEST(SearchMode, ReportsLiteralMatches) {
    TempDir dir;
    // Matches do not overlap: "aa" in "aaaa" is found at 0 and 2, not at 1, and "aaa" in "aaaaa"
    // just once, as two letters remain. Letter case counts. The total covers all seven "x", but
    // only the first five are listed. The size after the query is that of its encoded form, hence
    // 2 bytes for é against a UTF-8 file and 1 against Windows-1252.
    struct Case {
        std::string text, pattern;
        std::vector<std::string> lines; // after "file:"
    } cases[] = {
        {"aaaa", "aa", {"query:   \"aa\" (2 bytes)", "matches: 2", "  match[0] at byte 0", "  match[1] at byte 2"}},
        {"aaaaa", "aaa", {"query:   \"aaa\" (3 bytes)", "matches: 1", "  match[0] at byte 0"}},
        {"abc abc", "ABC", {"query:   \"ABC\" (3 bytes)", "matches: 0"}},
        {"x x x x x x x", "x",
         {"query:   \"x\" (1 bytes)", "matches: 7", "  match[0] at byte 0", "  match[1] at byte 2", "  match[2] at byte 4",
          "  match[3] at byte 6", "  match[4] at byte 8"}},
        // é is two bytes in UTF-8 and one in a file detected as Windows-1252.
        {"caf\xC3\xA9\n", "\xC3\xA9", {"query:   \"\xC3\xA9\" (2 bytes)", "matches: 1", "  match[0] at byte 3"}},
        {"caf\xE9\n", "\xC3\xA9", {"query:   \"\xC3\xA9\" (1 bytes)", "matches: 1", "  match[0] at byte 3"}},
    };
    for (const auto& c : cases) {
        std::string path = dir.write("text", c.text);
        auto result = runQuorvex({"--search", c.pattern, path});
        // Finding nothing is a success too, as the "ABC" case shows; grep would give 1 there.
        EXPECT_EQ(result.status, 0) << c.text;
        std::vector<std::string> lines{"file:    " + path};
        lines.insert(lines.end(), c.lines.begin(), c.lines.end());
        EXPECT_THAT(result.outLines(), ElementsAreArray(report(lines))) << c.text;
        EXPECT_EQ(result.err, "");
    }
}

TEST(SearchMode, LargeFilesAreCappedAtAMillionMatches) {
    TempDir dir;
    // Every byte is a match, so there are 4,194,305 of them, well above the cap.
    std::string path = dir.write("big", std::string(4'194'305, 'a'));
    auto result = runQuorvex({"--search", "a", path});
    EXPECT_EQ(result.status, 0);
    // Guards the index below: the count is the third line, after the file and the query.
    ASSERT_GE(result.outLines().size(), 3u);
    EXPECT_EQ(result.outLines()[2], "matches: 1000000 (capped)");
}

TEST(SearchMode, ReportsRegularExpressionMatches) {
    TempDir dir;
    // The lines start at 0, 4 and 9, and the two é begin at 13 and take 2 bytes each. So "^abc" is
    // found at 0 and 9 but not inside "xabc", and "é+" gives one match of 4 bytes.
    std::string path = dir.write("text", "abc\nxabc\nabc \xC3\xA9\xC3\xA9\n");
    // Empty matches are not reported: "^" alone gives 0, and "x*" gives just the real x at 4. With
    // "all" a match is printed as offset:length, such as 9:3, in place of the longer wording.
    struct Case {
        std::vector<std::string> extra; // arguments after the path
        std::string pattern;
        std::vector<std::string> lines; // after "pattern:"
    } cases[] = {
        {{}, "^abc", {"matches: 2", "  match[0] at byte 0, 3 bytes", "  match[1] at byte 9, 3 bytes"}},
        {{"all"}, "^abc", {"matches: 2", "0:3", "9:3"}},
        {{}, "\xC3\xA9+", {"matches: 1", "  match[0] at byte 13, 4 bytes"}},
        {{}, "^", {"matches: 0"}},
        {{"all"}, "x*", {"matches: 1", "4:1"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments{"--search-regex", c.pattern, path};
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        auto result = runQuorvex(arguments);
        EXPECT_EQ(result.status, 0) << c.pattern;
        std::vector<std::string> lines{"file:    " + path, "pattern: " + c.pattern};
        lines.insert(lines.end(), c.lines.begin(), c.lines.end());
        EXPECT_THAT(result.outLines(), ElementsAreArray(report(lines))) << c.pattern;
    }
}

TEST(SearchMode, FailuresPrintNoReport) {
    TempDir dir;
    std::string path = dir.write("text", "abc\n");
    std::string missing = dir.file("missing");
    std::string windows1252 = dir.write("latin", "caf\xE9\n");
    // The pattern (a|b)+c has to go through its group once for each of the 2,000,000 letters
    // before the first c, which is more than the engine allows.
    std::string runaway = dir.write("runaway", [] {
        std::string text;
        for (int i = 0; i < 1'000'000; ++i) text += "ab";
        return text + "c\nabc\n";
    }());
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string err;
    } cases[] = {
        {{"--search", "", path}, 1, "Quorvex: cannot search for an empty query\n"},
        {{"--search", "abc", missing}, 1, "Quorvex: cannot search " + missing + "\n"},
        {{"--search", "\xC4\x80", windows1252}, 1, // Ā
         "Quorvex: the query has characters that the encoding of " + windows1252 + " cannot hold\n"},
        {{"--search", "abc", dir.path().string()}, 1, "Quorvex: cannot search " + dir.path().string() + "\n"},
        {{"--search-regex", "(", path}, 2, "Quorvex: invalid pattern: Unclosed \u201C(\u201D group\n"},
        {{"--search-regex", "", path}, 2, "Quorvex: invalid pattern\n"},
        {{"--search-regex", "x{5,3}", path}, 2, "Quorvex: invalid pattern: \u201C{5,3}\u201D has its bounds the wrong way round\n"},
        {{"--search-regex", "\\1", path}, 2, "Quorvex: invalid pattern: A back reference to a group the pattern does not have\n"},
        // The engine gives up at the first line: neither "matches: 0" nor the second line's match.
        {{"--search-regex", "(a|b)+c", runaway}, 1,
         "Quorvex: The pattern needs more backtracking than the regular-expression engine allows on this text.\n"},
        // The file is opened before the pattern is looked at.
        {{"--search-regex", "(", missing}, 1, "Quorvex: cannot search " + missing + "\n"},
    };
    for (const auto& c : cases) {
        auto result = runQuorvex(c.arguments);
        // The second argument is the query or pattern, which tells the cases apart when one fails.
        EXPECT_EQ(result.status, c.status) << c.arguments[1];
        // Not even the file line may appear, so nothing may be printed before the search is known
        // to have succeeded.
        EXPECT_EQ(result.out, "") << c.arguments[1];
        EXPECT_EQ(result.err, c.err);
    }
}
