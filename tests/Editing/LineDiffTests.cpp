/*
 * Checks edit scripts between two line lists, and the hunks made from them, mostly by replaying
 * them. applyScript rebuilds the second list from a script, and patch rebuilds it from the first
 * list and the hunks alone, so a test need not know which of several valid scripts was chosen.
 * Small cases pin the exact script instead. Cancelled runs must return no script at all.
 */
#include <gtest/gtest.h>

#include <random>

#include "Editing/LineDiff.hpp"

using namespace quorvex;
using namespace quorvex::LineDiff;
using Strings = std::vector<std::string>;

namespace {

// A missing script is reported here and replaced by an empty one, so the calling test runs on
// without reading an empty optional.
std::vector<Edit> diffOf(const LineList& a, const LineList& b) {
    auto script = diff(a, b);
    EXPECT_TRUE(script.has_value());
    return script ? *script : std::vector<Edit>{};
}

// Rebuilds the second list from the first through the script, checking that the script covers
// both lists in order without gaps, empty edits or neighbours of one kind.
Strings applyScript(const std::vector<Edit>& script, const Strings& a, const Strings& b) {
    Strings result;
    // The next unread line of a and of b. Each edit must start exactly there, which rules out gaps
    // and overlaps.
    int64_t x = 0, y = 0;
    for (std::size_t e = 0; e < script.size(); ++e) {
        const Edit& edit = script[e];
        EXPECT_GE(edit.count, 1);
        if (e > 0) {
            EXPECT_NE(edit.kind, script[e - 1].kind);
        }
        switch (edit.kind) {
        // Equal lines are copied from a, so comparing the result with b also proves that they
        // match byte for byte. Lists whose lines are only canonically equivalent would fail that
        // comparison.
        case Edit::Kind::equal:
            EXPECT_EQ(edit.first, x);
            EXPECT_EQ(edit.second, y);
            for (int64_t i = 0; i < edit.count; ++i) result.push_back(a[static_cast<std::size_t>(x + i)]);
            x += edit.count, y += edit.count;
            break;
        case Edit::Kind::delete_:
            EXPECT_EQ(edit.first, x);
            x += edit.count;
            break;
        case Edit::Kind::insert:
            EXPECT_EQ(edit.second, y);
            for (int64_t i = 0; i < edit.count; ++i) result.push_back(b[static_cast<std::size_t>(y + i)]);
            y += edit.count;
            break;
        }
    }
    // Both lists must be used up, or the script has left out a tail.
    EXPECT_EQ(x, static_cast<int64_t>(a.size()));
    EXPECT_EQ(y, static_cast<int64_t>(b.size()));
    return result;
}

// Applies hunks to the first list, as a patch tool would, checking context and deleted lines.
Strings patch(const Strings& a, const std::vector<Hunk>& hunks) {
    Strings result;
    std::size_t x = 0;
    // Hunks must come in ascending order, with starts counted from zero. Lines before a hunk are
    // copied unchanged.
    for (const Hunk& hunk : hunks) {
        while (x < static_cast<std::size_t>(hunk.firstStart)) result.push_back(a[x++]);
        // What has been rebuilt so far is the second list up to this hunk, so its length must be
        // the hunk's start there.
        EXPECT_EQ(static_cast<int64_t>(result.size()), hunk.secondStart);
        for (const std::string& line : hunk.lines) {
            std::string text = line.substr(1);
            if (line[0] == '+') {
                result.push_back(text);
                continue;
            }
            // Context and deleted lines both use up a line of a, but only context reaches the
            // result.
            EXPECT_EQ(a[x], text);
            ++x;
            if (line[0] == ' ') result.push_back(text);
        }
    }
    while (x < a.size()) result.push_back(a[x++]);
    return result;
}

Strings numbered(const std::string& prefix, int count) {
    Strings lines;
    for (int i = 0; i < count; ++i) lines.push_back(prefix + std::to_string(i));
    return lines;
}

} // namespace

TEST(LineDiff, SmallScriptsAndHunks) {
    EXPECT_EQ(diffOf({"a", "b"}, {"a", "b"}), (std::vector<Edit>{Edit::equal(0, 0, 2)}));
    EXPECT_TRUE(diffOf({}, {}).empty());
    EXPECT_EQ(diffOf({}, {"x", "y"}), (std::vector<Edit>{Edit::insertion(0, 2)}));
    EXPECT_EQ(diffOf({"x", "y"}, {}), (std::vector<Edit>{Edit::deletion(0, 2)}));
    // Keeping x, a or y would each cost four changed lines, so this pins the choice among equals:
    // insert "y" and "a", keep "x", delete "a" and "y".
    EXPECT_EQ(diffOf({"x", "a", "y"}, {"y", "a", "x"}),
              (std::vector<Edit>{Edit::insertion(0, 2), Edit::equal(0, 2, 1), Edit::deletion(1, 2)}));

    const LineList a{"a", "b", "c"}, b{"a", "x", "c"};
    const auto script = diffOf(a, b);
    EXPECT_EQ(script, (std::vector<Edit>{Edit::equal(0, 0, 1), Edit::deletion(1, 1), Edit::insertion(1, 1),
                                         Edit::equal(2, 2, 1)}));
    // The context of 3 is cut to the one line there is on each side of the change.
    EXPECT_EQ(hunks(script, a, b, 3), (std::vector<Hunk>{{0, 3, 0, 3, {" a", "-b", "+x", " c"}}}));
    EXPECT_TRUE(hunks(diffOf(a, a), a, a, 3).empty());
}

TEST(LineDiff, LinesAreEqualWhenCanonicallyEquivalentAndHunksShowTheirOwnBytes) {
    const LineList a{"caf\xC3\xA9", "x\xFF"}, b{"cafe\xCC\x81", "y"};
    const auto script = diffOf(a, b);
    EXPECT_EQ(script, (std::vector<Edit>{Edit::equal(0, 0, 1), Edit::deletion(1, 1), Edit::insertion(1, 1)}));
    // The context line has the first list's precomposed bytes although the second list spells it
    // differently, and the invalid byte comes through unchanged.
    EXPECT_EQ(hunks(script, a, b, 1).front().lines, (Strings{" caf\xC3\xA9", "-x\xFF", "+y"}));
}

TEST(LineDiff, GapsWithoutAnchorsUseMyersUpToTheLimit) {
    // Every line repeats, so no line can anchor and the middle stays whole.
    auto lists = [](int firstCount, int secondCount) {
        Strings a, b;
        for (int i = 0; i < firstCount; ++i) a.push_back(i % 2 ? "p" : "q");
        for (int i = 0; i < secondCount; ++i) b.push_back(i % 3 ? "p" : "q");
        // Differing ends matter because a shared head or tail could be matched on its own and
        // leave a smaller gap than the counts say.
        a.front() = "q";
        b.front() = "p"; // no common head
        a.back() = "p";
        b.back() = "q"; // no common tail
        return std::pair{a, b};
    };
    auto [a, b] = lists(500, 500);
    auto script = diffOf(LineList(a), LineList(b));
    // A plain replacement of everything would be exactly two edits.
    EXPECT_GT(script.size(), 2u); // a real minimal script, with equal runs inside
    EXPECT_EQ(applyScript(script, a, b), b);

    // One line more passes the limit: the whole gap becomes one deletion and one insertion, though
    // the lists still share many lines.
    auto [c, d] = lists(500, 501);
    EXPECT_EQ(diffOf(LineList(c), LineList(d)), (std::vector<Edit>{Edit::deletion(0, 500), Edit::insertion(0, 501)}));
}

TEST(LineDiff, HunksJoinChangesAtMostTwiceTheContextApart) {
    auto withChanges = [](int gap) {
        Strings a = numbered("l", 20 + gap), b = a;
        b[5] = "changed";
        b[static_cast<std::size_t>(6 + gap)] = "changed too";
        return std::pair{a, b};
    };
    for (int context : {0, 1, 3}) {
        for (int extra : {0, 1}) {
            // With a context of 3, six lines between the changes give one hunk and seven give two.
            // With a context of 0 and no extra line the changes touch and form a single hunk.
            auto [a, b] = withChanges(2 * context + extra);
            const LineList la(a), lb(b);
            auto result = hunks(diffOf(la, lb), la, lb, context);
            EXPECT_EQ(result.size(), extra == 0 ? 1u : 2u) << context << " " << extra;
            EXPECT_EQ(patch(a, result), b);
        }
    }
    // A change at the very start and one at the very end have shorter context.
    Strings a = numbered("l", 6), b = a;
    // Four unchanged lines lie between the changes, more than twice the context of 1, so the hunks
    // stay apart.
    b.front() = "first", b.back() = "last";
    const LineList la(a), lb(b);
    auto result = hunks(diffOf(la, lb), la, lb, 1);
    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(result[0].firstStart, 0);
    EXPECT_EQ(result[0].lines, (Strings{"-l0", "+first", " l1"}));
    EXPECT_EQ(result[1].lines, (Strings{" l4", "-l5", "+last"}));
}

TEST(LineDiff, RandomListsRoundTripThroughScriptAndHunks) {
    std::mt19937 random(11);
    for (int round = 0; round < 300; ++round) {
        Strings a;
        int length = static_cast<int>(random() % 40);
        // One to twelve letters for up to 39 lines make repeats common; with one letter all lines
        // of a are the same.
        int alphabet = 1 + static_cast<int>(random() % 12);
        for (int i = 0; i < length; ++i) a.push_back(std::string(1, static_cast<char>('a' + random() % alphabet)));
        Strings b = a;
        for (int edits = static_cast<int>(random() % 6); edits > 0; --edits) {
            // The position may be one past the end, where an insertion appends and the other two
            // edits do nothing.
            std::size_t at = b.empty() ? 0 : random() % (b.size() + 1);
            switch (random() % 3) {
            // Capitals never occur in a, so an inserted line has no equal there.
            case 0: b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), std::string(1, static_cast<char>('A' + random() % 5))); break;
            case 1: if (at < b.size()) b.erase(b.begin() + static_cast<std::ptrdiff_t>(at)); break;
            default: if (at < b.size()) b[at] = std::string(1, static_cast<char>('a' + random() % alphabet));
            }
        }
        const LineList la(a), lb(b);
        const auto script = diffOf(la, lb);
        ASSERT_EQ(applyScript(script, a, b), b) << "round " << round;
        for (int context : {0, 1, 3}) ASSERT_EQ(patch(a, hunks(script, la, lb, context)), b) << "round " << round;
    }
}

TEST(LineDiff, LargeListsWithScatteredChangesAndCancellation) {
    Strings a = numbered("line ", 200000), b = a;
    // Changes 50 lines, at 1000, 5001 and so on up to 197049. This comes before the insertion,
    // which moves later lines of b down by one.
    for (std::size_t i = 1000; i < b.size(); i += 4001) b[i] = "changed " + std::to_string(i);
    b.insert(b.begin() + 5, "inserted");
    const LineList la(a), lb(b);
    const auto script = diffOf(la, lb);
    EXPECT_EQ(applyScript(script, a, b), b);
    // The ideal script has 153 edits: 50 deletions, 51 insertions and 52 equal runs. The bound
    // leaves some room but fails if the script breaks into many small runs.
    EXPECT_LT(script.size(), 250u);

    const CancellationQuery always = [] { return true; };
    // Unlike LineClasses::number, diff gives no result for empty lists when the query says stop.
    EXPECT_FALSE(diff({}, {}, always).has_value());
    int polls = 0;
    // Turns true on the fourth poll, so the diff has to keep polling after it has started.
    const CancellationQuery late = [&] { return ++polls > 3; };
    EXPECT_FALSE(diff(la, lb, late).has_value());
}
