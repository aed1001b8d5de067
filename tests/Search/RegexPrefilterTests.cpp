/*
 * Checks the two things pattern analysis yields for skipping text without running the regex
 * engine: a literal that a match must contain, and a leading run of byte sets, one for each
 * position. The first two tests are tables that compare the analysis of a pattern with
 * hand-written expectations. The last one passes the leading sets to a finder and checks the
 * offsets it reports.
 */
#include <gtest/gtest.h>

#include "Search/RegexPrefilter.hpp"

namespace quorvex {
namespace {

TEST(RegexPrefilter, FindsARequiredLiteralOnlyWhereMatchesStayInOneLine) {
    struct Case {
        std::string pattern;
        bool caseSensitive;
        // True when no match can contain a line feed; the rows where it is false also expect an
        // empty literal.
        bool lineBounded;
        // Empty when nothing usable is required. A longer run wins over a shorter one, so ".com"
        // is expected rather than "@"; in "ab+cd" the runs "ab" and "cd" tie and the earlier is
        // expected. A group ends a run, hence "abc" and not "xabcy".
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
        RegexPrefilter result = RegexPrefilter::analyze(c.pattern, RegexOptions{.caseInsensitive = !c.caseSensitive});
        EXPECT_EQ(result.lineBounded, c.lineBounded) << c.pattern;
        EXPECT_EQ(std::string(result.requiredLiteral.begin(), result.requiredLiteral.end()), c.literal) << c.pattern;
    }
    EXPECT_FALSE(RegexPrefilter::analyze("abc.", RegexOptions{.dotMatchesNewline = true}).lineBounded); // dot matches newline
}

TEST(RegexPrefilter, ReadsTheLeadingRunOfFixedAsciiClasses) {
    struct Case {
        std::string pattern;
        std::vector<std::string> classes; // the members of each class, in order
        // True only when the run covers the entire pattern. "\\bab" gives both letters yet stays
        // false, because the word boundary remains to be checked.
        bool whole;
    };
    const std::vector<Case> cases = {
        {"req=[0-9a-f]{2}", {"r", "e", "q", "=", "0123456789abcdef", "0123456789abcdef"}, true},
        {"[A-C]{2}[0-1]", {"ABC", "ABC", "01"}, true},
        {"a\\.b{2,2}", {"a", ".", "b", "b"}, true},
        {"ab+c", {"a"}, false},
        {"\\bab", {"a", "b"}, false},
        {"^x", {"x"}, false},
        {"x\\d", {"x"}, false},   // \d holds digits of other scripts too
        {"[^a]b", {}, false},
        {"ab|cd", {}, false},
        {"(ab)", {}, false},
        {"a{0}b", {"b"}, true},
    };
    for (const Case& c : cases) {
        RegexPrefilter result = RegexPrefilter::analyze(c.pattern, RegexOptions{});
        std::vector<std::string> classes;
        for (const auto& set : result.leadingClasses) {
            std::string members;
            // Going up in byte order fixes the order of the members, so the expected strings must
            // be sorted: digits come before letters for [0-9a-f].
            for (int byte = 0; byte < 256; ++byte) {
                if (set.test(std::size_t(byte))) members.push_back(char(byte));
            }
            classes.push_back(members);
        }
        EXPECT_EQ(classes, c.classes) << c.pattern;
        EXPECT_EQ(result.leadingClassesAreWholePattern, c.whole) << c.pattern;
    }
    EXPECT_TRUE(RegexPrefilter::analyze("abc", RegexOptions{.caseInsensitive = true}).leadingClasses.empty()); // folding reaches beyond ASCII
}

TEST(RegexPrefilter, ClassSequenceFinderFindsEveryPlace) {
    auto classes = RegexPrefilter::analyze("[A-Z]{2}[0-9]", RegexOptions{}).leadingClasses;
    ClassSequenceFinder finder(classes);
    std::string text = "aB1 AB12 ABC9 Z9";
    Bytes bytes(text.begin(), text.end());
    std::vector<std::size_t> places;
    std::size_t from = 0;
    while (std::optional<std::size_t> hit = finder.find(ByteView(bytes), from)) {
        places.push_back(*hit);
        // Resuming one byte after the hit, not after its three bytes, lets overlapping places be
        // reported too.
        from = *hit + 1;
    }
    // "AB1" starts at 4 and "BC9" at 10; offset 0 fails on the lowercase a, and 9 because C is no
    // digit.
    EXPECT_EQ(places, (std::vector<std::size_t>{4, 10}));
    ClassSequenceFinder literal(RegexPrefilter::analyze("ab[0-9]", RegexOptions{}).leadingClasses);
    Bytes other = toBytes("abx ab ab7");
    // The pairs at 0 and 4 are followed by x and a space, so only "ab7" at 7 fits.
    EXPECT_EQ(literal.find(ByteView(other), 0), 7u);
}

} // namespace
} // namespace quorvex
