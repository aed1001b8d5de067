/*
 * Checks how a line becomes a key, and how two lists are combined, filtered or split by comparing
 * those keys instead of the lines themselves. The key tests come first because the later
 * expectations rest on them: two lines count as equal when their keys are equal, while results
 * hold the lines with their own bytes. The set operations are run both as a whole and as a
 * per-line predicate, and the two must agree. Invalid patterns must throw, and a cancelled run
 * must give no result instead of a partial one.
 */
#include <gtest/gtest.h>

#include "Editing/LineSetComparison.hpp"
#include "Editing/LineSetOperation.hpp"

// GCC 12 reports a false "may be used uninitialized" for optionals inside const aggregate tables.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

using namespace quorvex;
using Strings = std::vector<std::string>;
using Kind = SetOperationKind;

namespace {

// One character in two byte forms, U+00E9 and U+0065 U+0301, so a test can tell equal keys from
// equal bytes.
const std::string eAcute = "\xC3\xA9";
const std::string eCombining = "e\xCC\x81";

// A missing result is recorded as a failure and read as an empty list. EXPECT is needed here,
// since ASSERT returns without a value and does not compile in a function that returns one.
Strings apply(Kind kind, const LineList& to, const LineList& other, const LineMatchOptions& options = {}) {
    auto result = LineSetOperation::apply(kind, to, other, options);
    EXPECT_TRUE(result.has_value());
    return result ? result->strings() : Strings{};
}

} // namespace

// The order of the steps shows in "k= Val ;": the group takes " Val ", trimming leaves "Val" and
// case folding gives "val". Trimming the whole line first would leave the spaces inside the group.
TEST(LineKeyMaker, MakesKeysByPatternThenTrimmingThenCase) {
    struct Case {
        LineMatchOptions options;
        std::string line, key;
    };
    // The options in braces are, in order: trim, ignore case, key pattern.
    const Case cases[] = {
        {{}, "  Ab ", "  Ab "},
        {{true, false, std::nullopt}, " \t\xE2\x80\x83" "Ab \xC2\x85", "Ab"}, // em space and NEL trimmed
        {{false, true, std::nullopt}, "\xC3\x84" "B", "\xC3\xA4" "b"},
        {{false, false, "id=([0-9]+)"}, "x id=42 y", "42"},
        {{false, false, "id=[0-9]+"}, "x id=42 y", "id=42"},
        {{false, false, "id=([0-9]+)"}, "none", ""},
        {{false, false, "a(x)?b"}, "ab", ""},              // group 1 took no part
        {{false, true, "([A-Z]+)"}, "abc", ""},            // the pattern itself stays case-sensitive
        {{true, true, "=(.*);"}, "k= Val ;", "val"},      // trimming applies to what the group took
        {{}, eCombining, eAcute},                          // keys are canonical compositions
        {{}, "\xFF", "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(LineKeyMaker(c.options).key(c.line), c.key) << c.line;
    // An invalid pattern throws on construction, before any line is given.
    EXPECT_THROW(LineKeyMaker({false, false, "(a"}), LineProcessor::ProcessingError);
    EXPECT_NO_THROW(LineKeyMaker({false, false, ""}));
}

TEST(LineSetOperation, CombinesListsByKeyKeepingRepeatsOfTheFirstList) {
    const LineList first{"a", "a", "b"};
    EXPECT_EQ(apply(Kind::subtract, first, {"b"}), (Strings{"a", "a"}));
    EXPECT_EQ(apply(Kind::intersect, first, {"a"}), (Strings{"a", "a"}));
    // The first list stays whole, repeats included; the other list adds only keys not yet present,
    // each once, so "b" is skipped and "c" comes a single time.
    EXPECT_EQ(apply(Kind::union_, first, {"b", "c", "c"}), (Strings{"a", "a", "b", "c"}));
    EXPECT_EQ(apply(Kind::symmetricDifference, first, {"b", "c", "c"}), (Strings{"a", "a", "c"}));

    for (Kind kind : {Kind::subtract, Kind::union_, Kind::symmetricDifference})
        EXPECT_EQ(apply(kind, first, {}), first.strings());
    EXPECT_EQ(apply(Kind::intersect, first, {}), Strings{});
    EXPECT_EQ(apply(Kind::subtract, {}, first), Strings{});
    // Repeats survive only in the first list: the same three lines given as the other list shrink
    // to "a", "b".
    EXPECT_EQ(apply(Kind::union_, {}, first), (Strings{"a", "b"}));
    EXPECT_EQ(apply(Kind::symmetricDifference, {}, first), (Strings{"a", "b"}));
}

TEST(LineSetOperation, MatchesByOptionsAndCanonicalEquivalence) {
    EXPECT_EQ(apply(Kind::union_, {"Apple"}, {"apple", "Pear"}, {false, true, std::nullopt}), (Strings{"Apple", "Pear"}));
    EXPECT_EQ(apply(Kind::intersect, {"x" + eAcute, "y"}, {"x" + eCombining}), (Strings{"x" + eAcute}));
    EXPECT_EQ(apply(Kind::subtract, {" a", "b "}, {"a", "b"}, {true, false, std::nullopt}), Strings{});
    // One line of the other list without a match gives the empty key, which removes every line of
    // the first list without a match.
    EXPECT_EQ(apply(Kind::subtract, {"id=1", "x", "y", "id=2"}, {"z", "id=2"}, {false, false, "id=(\\d+)"}),
              (Strings{"id=1"}));
    // Lines keep their own bytes in the result, also lines from the other list.
    EXPECT_EQ(apply(Kind::union_, {"a"}, {"\xFF"}), (Strings{"a", "\xFF"}));
}

TEST(LineSetOperation, FilterAgreesWithApplyAndIsAbsentForUnionKinds) {
    // With trimming and case ignored, "B" and "b" match the other list's "b". Subtracting
    // therefore leaves "a", "c", " a", and intersecting leaves "B", "b".
    const LineList first{"a", "B", "c", "b", " a"}, other{"b", "x"};
    const LineMatchOptions options{true, true, std::nullopt};
    for (Kind kind : {Kind::subtract, Kind::intersect}) {
        auto keep = LineSetOperation::filter(kind, other, options);
        ASSERT_TRUE(keep.has_value());
        Strings filtered;
        for (auto line : first)
            if ((*keep)(line)) filtered.emplace_back(line);
        EXPECT_EQ(filtered, apply(kind, first, other, options));
    }
    // Large enough to be judged in parallel ranges.
    std::vector<std::string> many, some;
    // 7919 shares no factor with 1000, so each of the 1000 numbers occurs 50 times. The other list
    // holds the 334 multiples of three, so intersecting keeps 16700 lines and subtracting 33300.
    for (int i = 0; i < 50000; ++i) many.push_back("line " + std::to_string(i * 7919 % 1000));
    for (int i = 0; i < 1000; i += 3) some.push_back("line " + std::to_string(i));
    for (Kind kind : {Kind::subtract, Kind::intersect}) {
        // The list passed here is a temporary, gone before the predicate is first called, so the
        // predicate must not refer to it.
        auto keep = LineSetOperation::filter(kind, LineList(some), {});
        Strings filtered;
        for (const auto& line : many)
            if ((*keep)(line)) filtered.push_back(line);
        EXPECT_EQ(apply(kind, LineList(many), LineList(some)), filtered);
    }
        const LineMatchOptions broken{false, false, "(a"};
    // A union has no per-line predicate, since it also adds lines. That is decided before the
    // pattern is looked at, so even a broken one gives an absent value instead of an error.
    EXPECT_FALSE(LineSetOperation::filter(Kind::union_, other, broken).has_value());
    EXPECT_THROW(LineSetOperation::filter(Kind::subtract, other, broken), LineProcessor::ProcessingError);
    EXPECT_THROW(LineSetOperation::apply(Kind::union_, {}, {}, broken), LineProcessor::ProcessingError);
}

TEST(LineSetOperation, CancellationGivesNoArrayButKeySetPassesAreNotPolled) {
    int polls = 0;
    const CancellationQuery always = [&] { ++polls; return true; };
    for (Kind kind : allSetOperationKinds)
        EXPECT_FALSE(LineSetOperation::apply(kind, {"a", "b"}, {"c"}, {}, always).has_value());
    polls = 0;
    // The query would cancel at its first call, so a result here, with the count still at zero,
    // shows that reading the first list's keys does not ask it.
    auto result = LineSetOperation::apply(Kind::union_, {"a"}, {}, {}, always);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->strings(), Strings{"a"});
    EXPECT_EQ(polls, 0);
}

TEST(LineSetComparison, SplitsByKeyWithOneLinePerKey) {
    struct Case {
        LineList first, second;
        LineMatchOptions options;
        Strings onlyInFirst, onlyInSecond, inBoth;
    };
    // In the "k=" case, "n1", "n2" and "n3" do not match and share the empty key, so "n1" stands
    // for all three in the common part. Common lines are taken from the first list, as "Apple" is
    // in preference to "APPLE".
    const Case cases[] = {
        {{"a", "a", "b"}, {"b", "b", "c"}, {}, {"a"}, {"c"}, {"b"}},
        {{"Apple", "apple"}, {"APPLE"}, {false, true, std::nullopt}, {}, {}, {"Apple"}},
        {{}, {"x", "y", "x"}, {}, {}, {"x", "y"}, {}},
        {{}, {}, {}, {}, {}, {}},
        {{"p", "q", "p"}, {"p", "q"}, {}, {}, {}, {"p", "q"}},
        {{"n1", "k=1", "n2"}, {"n3", "k=2"}, {false, false, "k=(\\d)"}, {"k=1"}, {"k=2"}, {"n1"}},
        {{" a\t"}, {"a"}, {true, false, std::nullopt}, {}, {}, {" a\t"}},
        {{eCombining}, {eAcute}, {}, {}, {}, {eCombining}},
    };
    for (const auto& c : cases) {
        auto result = LineSetComparison::compare(c.first, c.second, c.options);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->onlyInFirst.strings(), c.onlyInFirst);
        EXPECT_EQ(result->onlyInSecond.strings(), c.onlyInSecond);
        EXPECT_EQ(result->inBoth.strings(), c.inBoth);
    }
    EXPECT_THROW(LineSetComparison::compare({}, {}, {false, false, "(("}), LineProcessor::ProcessingError);
    const CancellationQuery always = [] { return true; };
    EXPECT_FALSE(LineSetComparison::compare({"a"}, {}, {}, always).has_value());
    // Two empty lists leave nothing to cancel, so the result is present though the query says
    // stop.
    EXPECT_TRUE(LineSetComparison::compare({}, {}, {}, always).has_value());
}
