/*
 * Checks the message given for a faulty regular expression, and that a valid one gives none. A
 * table pairs patterns with exact messages under one set of flags, and a second test runs one
 * pattern under two sets to show that the flags change the verdict.
 */
#include <gtest/gtest.h>

#include <unicode/uregex.h>

#include "Search/RegexDiagnostics.hpp"

namespace quorvex {
namespace {

TEST(RegexDiagnostics, NamesTheCommonestMistakes) {
    struct Case {
        std::string pattern;
        // Empty when the pattern is expected to be valid.
        std::optional<std::string> problem;
    };
    // Positions count from 1, so the parenthesis in "abc)" is at 4. Inside a class "(" and "*" are
    // literals, which makes "[(*]" valid, while in "[\\]" the backslash escapes the bracket and
    // the class stays open. Bounds are printed as numbers, so "{05,3}" is reported as "{5,3}".
    // Faults with no wording of their own give "Invalid pattern".
    const std::vector<Case> cases = {
        {"", std::nullopt},
        {"a(b|c)*d", std::nullopt},
        {"[(*]", std::nullopt},
        {"abc\\\\", std::nullopt},
        {"(abc", "Unclosed \u201C(\u201D group"},
        {"((abc", "2 unclosed \u201C(\u201D groups"},
        {"(?:abc", "Unclosed \u201C(\u201D group"},
        {"abc)", "Unmatched \u201C)\u201D at position 4"},
        {"a)(", "Unmatched \u201C)\u201D at position 2"},
        {"[(*])", "Unmatched \u201C)\u201D at position 5"},
        {"*abc", "Nothing to repeat before \u201C*\u201D at position 1"},
        {"a(+b)", "Nothing to repeat before \u201C+\u201D at position 3"},
        {"a|?b", "Nothing to repeat before \u201C?\u201D at position 3"},
        {"{2}", "Nothing to repeat before \u201C{\u201D at position 1"},
        {"[abc", "Unclosed \u201C[\u201D character class"},
        {"[\\]", "Unclosed \u201C[\u201D character class"},
        {"abc\\", "A backslash at the end has nothing to escape"},
        {"x{5,3}", "\u201C{5,3}\u201D has its bounds the wrong way round"},
        {"x{05,3}", "\u201C{5,3}\u201D has its bounds the wrong way round"},
        {"x{3,5}\\p{Nope}", "Invalid pattern"},
        {"\\p{Nope}", "Invalid pattern"},
        // A character of several scalars (e and a combining acute) is one position.
        {"e\xCC\x81)", "Unmatched \u201C)\u201D at position 2"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RegexDiagnostics::problem(c.pattern, UREGEX_MULTILINE), c.problem) << c.pattern;
    }
}

TEST(RegexDiagnostics, UsesTheSearchOptions) {
    // Valid only because comments mode drops the "#…" tail; without it the group is unclosed.
    EXPECT_EQ(RegexDiagnostics::problem("(a)#(", UREGEX_MULTILINE | UREGEX_COMMENTS), std::nullopt);
    EXPECT_EQ(RegexDiagnostics::problem("(a)#(", UREGEX_MULTILINE), "Unclosed \u201C(\u201D group");
}

} // namespace
} // namespace quorvex
