#include <gtest/gtest.h>

#include "Search/RegexPrefilter.hpp"

namespace quorvex {
namespace {

TEST(RegexPrefilter, FindsARequiredLiteralOnlyWhereMatchesStayInOneLine) {
    struct Case {
        std::string pattern;
        bool caseSensitive;
        bool lineBounded;
        std::string literal;
    };
    const std::vector<Case> cases = {
        {"req=[0-9a-f]{8}", true, true, "req="},
        {"\\b\\w+@\\w+\\.com\\b", true, true, ".com"},
        {"[A-Z]{3}[0-9]{2}", true, true, ""},
        {"ab+cd", true, true, "ab"},
        {"x(?:abc)y", true, true, "abc"},
        // Optional parts, alternatives and lookaround contribute nothing.
        {"a(?:bcdef)?g", true, true, "a"},
        {"abc|defg", true, true, ""},
        {"(?=abcd)x", true, true, "x"},
        {"ab*", true, true, "a"},
        // Case-insensitive: letters may match other characters (the Kelvin sign is a k).
        {"req=[0-9]", false, true, "="},
        // Anything that could match LF proves nothing.
        {"abc\\s", true, false, ""},
        {"abc[^x]", true, false, ""},
        {"abc.", true, true, "abc"},
        {"(?s)abc.", true, false, ""},
        {"abc\\n", true, false, ""},
        {"abc\\x{0a}", true, false, ""},
        {"abc[\\x00-\\x7f]", true, false, ""},
        {"abc[\\t-\\r]", true, false, ""},
        {"abc\\p{Cc}", true, false, ""},
        {"abc\\D", true, false, ""},
    };
    for (const Case& c : cases) {
        RegexPrefilter result = RegexPrefilter::analyze(c.pattern, c.caseSensitive, false);
        EXPECT_EQ(result.lineBounded, c.lineBounded) << c.pattern;
        EXPECT_EQ(std::string(result.requiredLiteral.begin(), result.requiredLiteral.end()), c.literal) << c.pattern;
    }
    EXPECT_FALSE(RegexPrefilter::analyze("abc.", true, true).lineBounded); // dot matches newline
}

} // namespace
} // namespace quorvex
