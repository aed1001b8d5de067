#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <set>

#include "Editing/LineKeyText.hpp"
#include "Editing/LineProcessor.hpp"
#include "Support/LoweredRegexLimit.hpp"

using namespace quorvex;
using namespace quorvex::LineOperations;
using Strings = std::vector<std::string>;

namespace {

const std::string eAcute = "\xC3\xA9";          // U+00E9
const std::string eCombining = "e\xCC\x81";     // U+0065 U+0301

Strings run(const LineOperation& operation, const LineList& lines) {
    auto result = LineProcessor::apply(operation, lines);
    EXPECT_TRUE(result.has_value());
    return result ? result->strings() : Strings{};
}

} // namespace

TEST(LineProcessor, FiltersByTextWithCaseAndCanonicalEquivalence) {
    const LineList lines{"FATAL ERROR", "error: x", "", "ok", "caf" + eCombining};
    EXPECT_EQ(run(KeepLinesContaining{"", true}, lines), lines.strings());
    EXPECT_EQ(run(RemoveLinesContaining{"", true}, lines), Strings{});
    EXPECT_EQ(run(KeepLinesContaining{"error", false}, lines), (Strings{"FATAL ERROR", "error: x"}));
    EXPECT_EQ(run(KeepLinesContaining{"error", true}, lines), (Strings{"error: x"}));
    EXPECT_EQ(run(RemoveLinesContaining{"o", true}, lines), (Strings{"FATAL ERROR", "", "caf" + eCombining}));
    EXPECT_EQ(run(KeepLinesContaining{"caf" + eAcute, true}, lines), (Strings{"caf" + eCombining}));
    EXPECT_EQ(run(KeepLinesContaining{"CAF" + std::string("\xC3\x89"), false}, lines), (Strings{"caf" + eCombining}));
}

// A pattern that begins with a run of plain bytes is tried only where that run stands; what the
// engine sees around such a place (word edges, what stands before it, the line's start and end) is
// still the whole line.
TEST(LineProcessor, ReplacesAsTheWholeLineIsSeenWherePatternsBeginWithPlainBytes) {
    struct Case {
        std::string pattern, replacement, line, expected;
    };
    const Case cases[] = {
        {"id=([0-9]+)", "<$1>", "\xD0\xB8\xD0\xB4=1 id=2 xid=3 id=x id=44", "\xD0\xB8\xD0\xB4=1 <2> x<3> id=x <44>"},
        {"id=[0-9]\\b", "#", "id=1x id=2 id=3", "id=1x # #"},
        {"abc(?<=\xC3\xA9" "abc)", "#", "\xC3\xA9" "abc abc", "\xC3\xA9# abc"},
        {"abc(?<!xabc)", "#", "xabc abc", "xabc #"},
        {"^abc", "#", "abcabc", "#abc"},
        {"abc$", "#", "abcabc", "abc#"},
        {"aaa", "b", "aaaaaaa", "bba"},
        {"x[0-9]{2}y", "#", "x1y x12y x123y x12y", "x1y # x123y #"},
        {"abc[a-z]*", "#", "abcabc abcz", "# #"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern + " in " + c.line);
        EXPECT_EQ(run(ReplaceWithinLines{c.pattern, c.replacement}, LineList{c.line}), (Strings{c.expected}));
    }
}

TEST(LineProcessor, ReplacesEveryMatchAndLeavesOtherLinesByteForByte) {
    EXPECT_EQ(run(ReplaceWithinLines{"^", ">"}, LineList{"a", "", "b"}), (Strings{">a", ">", ">b"}));
    EXPECT_EQ(run(ReplaceWithinLines{"[0-9]+", "#"}, LineList{"a1b22", "abc"}), (Strings{"a#b#", "abc"}));
    EXPECT_EQ(run(ReplaceWithinLines{"[0-9]", "<$0>"}, LineList{"a1"}), (Strings{"a<1>"}));
    EXPECT_EQ(run(ReplaceWithinLines{"(a)(b)", "$2$1\\$1$"}, LineList{"xab"}), (Strings{"xba$1$"}));
    EXPECT_EQ(run(ReplaceWithinLines{"x", ""}, LineList{"x"}), (Strings{""}));
    // A line without a match is not decoded, so its invalid bytes survive; a rewritten line keeps the
    // bytes around its matches too.
    EXPECT_EQ(run(ReplaceWithinLines{"b", "B"}, LineList{"a\xFF", "\xFE" "b"}), (Strings{"a\xFF", "\xFE" "B"}));
}

TEST(LineProcessor, InvalidPatternsThrowBeforeAnyLineEvenForAnEmptyList) {
    for (const LineOperation& operation :
         {LineOperation{ReplaceWithinLines{"(", "x"}}, LineOperation{SortLines{false, "a["}},
          LineOperation{SortLines{true, "a["}}}) {
        try {
            LineProcessor::apply(operation, LineList{});
            ADD_FAILURE() << "no error";
        } catch (const LineProcessor::ProcessingError& error) {
            EXPECT_TRUE(error.pattern() == "(" || error.pattern() == "a[");
        }
    }
    EXPECT_EQ(LineProcessor::ProcessingError("a(").description(), "invalid pattern \"a(\": Unclosed \u201C(\u201D group");
    EXPECT_EQ(LineProcessor::ProcessingError("\\k\n").description(),
              "invalid pattern \"\\\\k\\n\": A group name that is missing or malformed");
    EXPECT_EQ(run(SortLines{false, ""}, LineList{"b", "a"}), (Strings{"a", "b"})); // empty key pattern is absent
}

// A line on which the engine gives up fails the operation: the line is neither left unchanged
// nor given an empty key. Past the time limit (lowered here) the same.
TEST(LineProcessor, EngineFailuresOnALineFailTheOperation) {
    const std::string longLine = std::string(2'000'000, 'a') + "x";
    const std::string stackSentence =
        "The pattern needs more backtracking than the regular-expression engine allows on this text.";
    const std::string timeSentence = "The pattern took too long to match and was stopped; a simpler pattern may work.";
    struct Case {
        LineOperation operation;
        LineList lines;
        std::string reason;
        bool lowered = false;
    };
    const Case cases[] = {
        {ReplaceWithinLines{"(a|b)*x", "y"}, LineList{"ax", longLine}, stackSentence},
        {SortLines{false, "(a|b)*x"}, LineList{"ax", longLine}, stackSentence},
        {SortLines{true, "(a|b)*x"}, LineList{"ax", longLine}, stackSentence},
        {ReplaceWithinLines{"(x+x+)+y", "z"}, LineList{"xy", std::string(5'000, 'x')}, timeSentence, true},
        {SortLines{false, "(a+)+$"}, LineList{"a", std::string(5'000, 'a') + "b"}, timeSentence, true},
    };
    for (const Case& c : cases) {
        std::optional<quorvex::testing::LoweredRegexLimit> limit;
        if (c.lowered) limit.emplace();
        try {
            LineProcessor::apply(c.operation, c.lines);
            ADD_FAILURE() << "no error: " << c.reason;
        } catch (const LineProcessor::ProcessingError& error) {
            EXPECT_EQ(error.kind(), LineProcessor::ProcessingError::Kind::matchFailed);
            EXPECT_EQ(error.description(), c.reason);
        }
    }
}

TEST(LineProcessor, SortsPlainAndNaturalByLineOrKey) {
    EXPECT_EQ(run(SortLines{false, {}}, LineList{"b", "B", "a"}), (Strings{"B", "a", "b"}));
    EXPECT_EQ(run(SortLines{true, {}}, LineList{"file10", "file9", "file09", "File1"}),
              (Strings{"File1", "file9", "file09", "file10"}));
    EXPECT_EQ(run(SortLines{false, {}}, LineList{"b", "", "a", ""}), (Strings{"", "", "a", "b"}));
    const LineList keyed{"x id=10", "none", "y id=9", "also none"};
    EXPECT_EQ(run(SortLines{false, "id=([0-9]+)"}, keyed), (Strings{"none", "also none", "x id=10", "y id=9"}));
    EXPECT_EQ(run(SortLines{true, "id=([0-9]+)"}, keyed), (Strings{"none", "also none", "y id=9", "x id=10"}));
    // Canonically equivalent lines are equal keys and keep their input order; order is by NFC scalars.
    EXPECT_EQ(run(SortLines{false, {}}, LineList{"f", eCombining, eAcute, "e"}), (Strings{"e", "f", eCombining, eAcute}));
}

TEST(LineProcessor, NaturalOrderTable) {
    const std::string twentyNines(20, '9'), twentyOnes(20, '1'), beyond64 = std::string("1") + std::string(19, '0');
    const std::string arabic3 = "\xD9\xA3", arabic2 = "\xD9\xA2";          // U+0663, U+0662
    const std::string fullwidth1 = "\xEF\xBC\x91", fullwidth3 = "\xEF\xBC\x93"; // U+FF11, U+FF13
    const std::string superscript2 = "\xC2\xB2", half = "\xC2\xBD", roman12 = "\xE2\x85\xAB";
    const std::string devanagari7 = "\xE0\xA5\xAD";                                // U+096D
    const std::string combiningXBelow = "\xCD\x93", han = "\xE4\xB8\xAD";          // U+0353, U+4E2D
    struct Case {
        std::string a, b;
        bool precedes, follows;
    };
    const Case cases[] = {
        {"", "", false, false},
        {"", "a", true, false},
        {"a", "a1", true, false},
        {"a1", "ab", true, false},
        {"x2y", "x10", true, false},
        {"B", "a", true, false},
        {std::string("a") + eAcute, std::string("a") + eCombining, false, false},
        // ASCII runs of 64 bits compare by value, leading zeros and all.
        {"a01", "a1", false, false},
        {"a007b", "a7c", true, false},
        {std::string("n") + std::string(30, '0') + "5", "n6", true, false},
        {"9223372036854775806", "9223372036854775807", true, false},
        // A run that does not fit 64 bits compares by its length, with any run.
        {"9", beyond64, true, false},
        {twentyOnes, twentyNines, false, false},
        {std::string("v1") + std::string(20, '0'), std::string("v") + twentyNines + "0", false, false},
        {"9223372036854775807", "9223372036854775808", false, false},
        {std::string(19, '0') + "1", beyond64, false, false}, // zeros count in the length
        // Digits of other scripts, fullwidth, superscript, fractions and Roman numerals are numeric
        // and compare by length alone.
        {std::string("a") + arabic3, std::string("a") + arabic2, false, false},
        {std::string("a") + arabic3, "a12", true, false},
        {std::string("a") + arabic3, "a01", true, false},
        {std::string("a") + arabic3, "a7", false, false},
        {std::string("r") + devanagari7, std::string("r") + arabic3 + arabic2, true, false},
        {std::string("f") + fullwidth3, std::string("f") + fullwidth1 + fullwidth1, true, false},
        {std::string("f") + fullwidth3, "f10", true, false},
        {std::string("x") + superscript2, "x10", true, false},
        {"x3", std::string("x1") + superscript2, true, false}, // one run of two characters
        {std::string("y") + half, "y9", false, false},
        {roman12, "2", false, false},
        {"ab", std::string("a") + arabic3, true, false}, // a numeric character against another: scalar order
        // Characters are grapheme clusters: a digit with a mark is numeric and its run does not
        // parse; a character that is the start of the other's compares first.
        {"a1\xCC\x81", "a2", false, false},
        {"a1\xCC\x81", "a10", true, false},
        {std::string("x") + han, std::string("x") + combiningXBelow, true, false},
        // Long shared text beyond ASCII before the difference: a run, a mark or a digit of another
        // script begins or ends there.
        {han + han + "12", han + han + "13", true, false},
        {han + han + "9", han + han + "10", true, false},
        {han + han + arabic3, han + han + arabic2, false, false},
        {han + han + "1" + arabic3, han + han + "12", false, false},
        {han + han + "e\xCC\x81" "x", han + han + "e\xCC\x82" "a", true, false},
        {han + "1" + han + "a", han + "1" + han + combiningXBelow, true, false},
        {han + superscript2 + han, han + "10" + han, true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LineProcessor::naturalPrecedes(c.a, c.b), c.precedes) << c.a << " / " << c.b;
        EXPECT_EQ(LineProcessor::naturalPrecedes(c.b, c.a), c.follows) << c.b << " / " << c.a;
    }
    // Keys whose runs all compare by value are sorted through a text of their own, the others by
    // comparing: both keep equal keys in input order.
    EXPECT_EQ(run(SortLines{true, {}}, LineList{std::string("a") + arabic3, "a12", std::string("a") + arabic2, "a1"}),
              (Strings{std::string("a") + arabic3, std::string("a") + arabic2, "a1", "a12"}));
    EXPECT_EQ(run(SortLines{true, {}}, LineList{std::string("x") + combiningXBelow, std::string("x") + han, "x10", "x9"}),
              (Strings{"x9", "x10", std::string("x") + han, std::string("x") + combiningXBelow}));
}

TEST(LineProcessor, NaturalOrderIsAConsistentOrderWhereRunsCompareByValue) {
    std::mt19937 random(7);
    const std::string alphabet[] = {"0", "00", "1", "9", "12", "9223372036854775807", "a", "b", "-", eAcute, "x\xCD\x93"};
    std::vector<std::string> strings;
    for (int i = 0; i < 60; ++i) {
        std::string s;
        for (int n = random() % 4; n > 0; --n) s += alphabet[random() % std::size(alphabet)];
        strings.push_back(s);
    }
    auto less = LineProcessor::naturalPrecedes;
    for (const auto& a : strings)
        for (const auto& b : strings) {
            ASSERT_FALSE(less(a, b) && less(b, a)) << a << " / " << b;
            for (const auto& c : strings) {
                if (less(a, b) && less(b, c)) {
                    ASSERT_TRUE(less(a, c)) << a << " < " << b << " < " << c;
                }
                bool abEquivalent = !less(a, b) && !less(b, a), bcEquivalent = !less(b, c) && !less(c, b);
                if (abEquivalent && bcEquivalent) {
                    ASSERT_TRUE(!less(a, c) && !less(c, a)) << a << " ~ " << c;
                }
            }
        }
}

TEST(LineProcessor, RemovesDuplicatesKeepingTheFirstOfCanonicallyEquivalentLines) {
    EXPECT_EQ(run(RemoveDuplicateLines{}, LineList{"a", "b", "a", "A", "", ""}), (Strings{"a", "b", "A", ""}));
    EXPECT_EQ(run(RemoveDuplicateLines{}, LineList{eCombining, eAcute, "x"}), (Strings{eCombining, "x"}));
    // Invalid bytes count as U+FFFD for comparing, but the kept line keeps its own bytes.
    EXPECT_EQ(run(RemoveDuplicateLines{}, LineList{"\xFF", "\xEF\xBF\xBD"}), (Strings{"\xFF"}));
}

TEST(LineProcessor, CancellationNeverGivesAPartialResult) {
    const LineList lines{"b", "a", "c"};
    const CancellationQuery always = [] { return true; };
    const LineOperation cancelled[] = {
        RemoveLinesContaining{"a", true}, KeepLinesContaining{"a", true}, ReplaceWithinLines{"a", "b"},
        SortLines{false, {}},             SortLines{true, {}},            RemoveDuplicateLines{},
        SetOperation{SetOperationKind::subtract, LineList{"a"}, {}},
    };
    for (const auto& operation : cancelled) EXPECT_FALSE(LineProcessor::apply(operation, lines, always).has_value());
    // No comparison is made for fewer than two lines, so a sort has nothing to cancel.
    EXPECT_EQ(LineProcessor::apply(SortLines{}, LineList{"x"}, always)->strings(), Strings{"x"});

    // A query that turns true late still discards everything.
    int polls = 0;
    const CancellationQuery late = [&] { return ++polls > 2; };
    EXPECT_FALSE(LineProcessor::apply(RemoveDuplicateLines{}, lines, late).has_value());
}

TEST(LineProcessor, LargeSortsMatchAStableReferenceSort) {
    std::mt19937 random(3);
    std::vector<std::string> lines;
    for (int i = 0; i < 70000; ++i)
        lines.push_back(std::string("k") + std::to_string(random() % 300) + (random() % 2 ? "x" : "") + "#" + std::to_string(i % 7));
    // Short strings of digits and letters put digit runs and line ends at every byte of the keys.
    const char pieces[] = {'0', '1', '9', 'a', 'x'};
    for (int i = 0; i < 30000; ++i) {
        std::string line;
        for (int n = static_cast<int>(random() % 14); n > 0; --n) line += pieces[random() % 5];
        lines.push_back(line);
    }
    // Digit runs around 255 digits long, some behind leading zeros: they compare by length.
    for (int i = 0; i < 400; ++i)
        lines.push_back(std::string("r") + std::string(random() % 3, '0') + std::string(250 + random() % 10, char('1' + random() % 2)) +
                        (random() % 2 ? "a" : ""));
    // Runs of ones that superscripts and Arabic-Indic digits join, which compare by length too (a
    // run in every line: against a letter, a run would make the order inconsistent).
    const std::string joined[] = {"1", "\xC2\xB2", "\xD9\xA3"};
    for (int i = 0; i < 9000; ++i) {
        std::string line = "s";
        for (int n = static_cast<int>(1 + random() % 5); n > 0; --n) line += joined[random() % 3];
        lines.push_back(line + (random() % 2 ? "b" : ""));
    }
    // Letters beyond ASCII beside digit runs at every byte of an eight-byte word, without the
    // runs above: natural order sorts these through a text of their own.
    const std::string wide[] = {"0", "1", "9", "x", "\xC3\xA9", "\xE6\x97\xA5", "\xD0\x96", "-"};
    std::vector<std::string> plainLines;
    for (int i = 0; i < 40000; ++i) {
        std::string line;
        for (int n = static_cast<int>(random() % 16); n > 0; --n) line += wide[random() % std::size(wide)];
        plainLines.push_back(line);
    }
    // Long lines, sorted by comparing them, which share long stretches before they differ.
    std::string prefixes[] = {std::string(600, 'p'), std::string(100, 'q')};
    for (int n = 0; n < 170; ++n) prefixes[1] += "\xE6\x97\xA5";
    std::vector<std::string> longLines;
    for (int i = 0; i < 3000; ++i) {
        std::string line;
        for (int n = static_cast<int>(random() % 3); n > 0; --n) line += "\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5";
        for (int n = static_cast<int>(random() % 16); n > 0; --n) line += wide[random() % std::size(wide)];
        longLines.push_back(prefixes[random() % 2] + line + std::string(700 * (random() % 2), 'z'));
    }
    for (const auto* list : {&lines, &plainLines, &longLines})
        for (bool natural : {false, true}) {
            std::vector<std::string> expected = *list;
            std::stable_sort(expected.begin(), expected.end(), [&](const std::string& a, const std::string& b) {
                return natural ? LineProcessor::naturalPrecedes(a, b) : a < b;
            });
            EXPECT_EQ(run(SortLines{natural, {}}, LineList(*list)), expected);
        }
}

TEST(LineProcessor, LargeDuplicateRemovalKeepsFirstOccurrencesInOrder) {
    std::mt19937 random(5);
    std::vector<std::string> lines;
    for (int i = 0; i < 150000; ++i) {
        int value = static_cast<int>(random() % 40000);
        // A third of the lines are written in decomposed form, which must still count as the same line.
        lines.push_back(std::string(random() % 3 == 0 ? "cafe\xCC\x81 " : "caf\xC3\xA9 ").append(std::to_string(value)));
    }
    std::vector<std::string> expected;
    std::set<int> seen;
    for (const auto& line : lines) {
        int value = std::stoi(line.substr(line.rfind(' ') + 1));
        if (seen.insert(value).second) expected.push_back(line);
    }
    EXPECT_EQ(run(RemoveDuplicateLines{}, LineList(lines)), expected);
}

// The tables are sized from a sample of the keys. A line repeated throughout, among those sampled,
// makes the sample judge nearly every line a repeat: the tables must grow to hold the distinct lines
// that come after it.
TEST(LineProcessor, DuplicateRemovalHoldsEveryKeyWhenTheSampleSawMostlyRepeats) {
    std::string repeated;
    for (int n = 0; repeated.empty(); ++n) {
        const std::string candidate = "repeated " + std::to_string(n);
        if (LineKeyText::isSampledHash(LineKeyText::hash(candidate))) repeated = candidate;
    }
    std::vector<std::string> lines, expected{repeated};
    for (int i = 0; i < 100000; ++i) lines.push_back(repeated);
    for (int i = 0; i < 60000; ++i) {
        lines.push_back("distinct " + std::to_string(i));
        expected.push_back(lines.back());
        if (i % 2 == 0) lines.push_back(repeated);
    }
    // With copies of the first occurrences too, which a text this small takes only when told.
    for (const std::size_t copiesFrom : {SIZE_MAX, std::size_t(0)}) {
        LineProcessor::setSmallestTextForCopies(copiesFrom);
        EXPECT_EQ(run(RemoveDuplicateLines{}, LineList(lines)), expected);
    }
    LineProcessor::setSmallestTextForCopies(std::size_t(64) << 20);
}

// Lines that repeat a few keys are compared with copies of their first occurrences, as far as the
// room for copies goes: keys of every length, some longer than a block of copies and many more than
// the room holds, empty ones among them, must still each keep their first line only.
TEST(LineProcessor, DuplicateRemovalOfFewKeysKeepsFirstOccurrencesPastTheRoomForCopies) {
    std::mt19937 random(9);
    std::vector<std::string> keys{""};
    const auto key = [&](const char* name, int i, std::size_t padding, char pad) {
        keys.emplace_back(name).append(std::to_string(i)).append(padding, pad);
    };
    for (int i = 0; i < 2000; ++i) key("key ", i, random() % 300, 'k');
    for (int i = 0; i < 100; ++i) key("long ", i, 30000 + random() % 50000, 'l');
    std::vector<std::string> lines;
    for (int i = 0; i < 100000; ++i) {
        // The long keys come seldom, but each more than once.
        const bool longKey = i % 1000 < 3;
        lines.push_back(keys[longKey ? 2001 + (i / 1000) % 100 : random() % 2001]);
    }
    std::vector<std::string> expected;
    std::set<std::string> seen;
    for (const auto& line : lines)
        if (seen.insert(line).second) expected.push_back(line);
    // Copies, which only a text larger than the caches takes, at once; and none.
    for (const std::size_t copiesFrom : {std::size_t(0), SIZE_MAX}) {
        LineProcessor::setSmallestTextForCopies(copiesFrom);
        EXPECT_EQ(run(RemoveDuplicateLines{}, LineList(lines)), expected);
    }
    LineProcessor::setSmallestTextForCopies(std::size_t(64) << 20);
}

TEST(LineProcessor, PlainSortOfKeysSharingLongPrefixesMatchesAStableByteSort) {
    // Long shared prefixes, repeated long lines, lines that are prefixes of others and NUL bytes
    // make the sort compare keys well beyond their first bytes.
    std::mt19937 random(9);
    const std::string shared = "2026-12-14T08:31:25.000Z worker pool shared prefix ";
    std::vector<std::string> lines;
    for (int i = 0; i < 80000; ++i) {
        std::string line = shared.substr(0, random() % 4 == 0 ? random() % shared.size() : shared.size());
        for (int n = static_cast<int>(random() % 6); n > 0; --n) line += "ab\0z"[random() % 4];
        if (random() % 5 == 0) line += std::string(40, 'q');
        lines.push_back(line + "#" + std::to_string(i % 3));
    }
    std::vector<std::string> expected = lines;
    std::stable_sort(expected.begin(), expected.end());
    EXPECT_EQ(run(SortLines{false, {}}, LineList(lines)), expected);
}
