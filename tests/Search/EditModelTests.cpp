#include <gtest/gtest.h>

#include <chrono>

#include "Platform/Dispatch.hpp"
#include "Search/EditModel.hpp"
#include "Search/SearchScan.hpp"
#include "SearchTestSupport.hpp"

namespace quorvex {
namespace {

using testing::SearchFixture;

std::string transformed(const EditModel& model, const MappedFile& file, ByteRange range) {
    Bytes bytes = model.transformedBytes(range, file.bytes());
    return std::string(bytes.begin(), bytes.end());
}

ReplacementRule rule(const std::string& pattern, const std::string& replacement,
                     TextEncoding encoding = TextEncoding::utf8) {
    auto made = ReplacementRule::make(pattern, replacement, encoding);
    EXPECT_TRUE(made) << pattern;
    return *made;
}

TEST(ReplacementRule, EncodesBothTextsOrRefuses) {
    auto euro = ReplacementRule::make("\xE2\x82\xAC", "E", TextEncoding::windows1252);
    ASSERT_TRUE(euro);
    EXPECT_EQ(euro->patternBytes, Bytes{0x80});
    EXPECT_EQ(euro->replacementBytes, Bytes{'E'});
    EXPECT_TRUE(ReplacementRule::make("a", "", TextEncoding::utf8));
    EXPECT_FALSE(ReplacementRule::make("", "x", TextEncoding::utf8));
    EXPECT_FALSE(ReplacementRule::make("a\nb", "x", TextEncoding::utf8));
    EXPECT_FALSE(ReplacementRule::make("a", "x\n", TextEncoding::utf8));
    EXPECT_FALSE(ReplacementRule::make("\xC4\x80", "x", TextEncoding::windows1252)); // Ā
    EXPECT_FALSE(ReplacementRule::make("a", "\xE2\x82\xAC", TextEncoding::latin1));
    EXPECT_EQ(*ReplacementRule::make("ab", "X", TextEncoding::utf8), *ReplacementRule::make("ab", "X", TextEncoding::utf8));
}

TEST(EditModel, ShowsEachMatchInTheRangeItBeginsIn) {
    SearchFixture fixture("xxabyyab");
    EditModel model;
    model.setRuleSynchronously(rule("ab", "X"), fixture.file);
    EXPECT_EQ(transformed(model, *fixture.file, {0, 8}), "xxXyyX");
    EXPECT_EQ(transformed(model, *fixture.file, {3, 8}), "yyX");
    EXPECT_EQ(transformed(model, *fixture.file, {0, 3}), "xxX");
    EXPECT_EQ(transformed(model, *fixture.file, {4, 4}), "");
    EXPECT_TRUE(model.isDirty());

    model.setRuleSynchronously(rule("ab", ""), fixture.file);
    EXPECT_EQ(transformed(model, *fixture.file, {0, 8}), "xxyy");

    model.clear();
    EXPECT_FALSE(model.rule());
    EXPECT_FALSE(model.isDirty());
    EXPECT_EQ(transformed(model, *fixture.file, {2, 8}), "abyyab");
}

// Joining the transforms of [0, k) and [k, n) gives the transform of [0, n) at every k, for
// patterns longer than their replacement, shorter, and overlapping with themselves.
TEST(EditModel, AdjacentRangesJoinToTheirUnion) {
    const std::string text = "aaabaaabaaaaab--abab-aaa";
    SearchFixture fixture(text);
    const int64_t n = int64_t(text.size());
    for (auto [pattern, replacement] : std::vector<std::pair<std::string, std::string>>{
             {"aa", "Z"}, {"ab", "<long>"}, {"aaab", ""}, {"a", "bb"}}) {
        EditModel model;
        model.setRuleSynchronously(rule(pattern, replacement), fixture.file);
        const std::string whole = transformed(model, *fixture.file, {0, n});
        for (int64_t k = 0; k <= n; ++k) {
            EXPECT_EQ(transformed(model, *fixture.file, {0, k}) + transformed(model, *fixture.file, {k, n}), whole)
                << pattern << " split at " << k;
        }
        for (int64_t k = 1; k + 2 <= n; ++k) { // three pieces
            EXPECT_EQ(transformed(model, *fixture.file, {0, k}) + transformed(model, *fixture.file, {k, k + 2}) +
                          transformed(model, *fixture.file, {k + 2, n}),
                      whole)
                << pattern << " around " << k;
        }
    }
}

// Every match, leftmost and non-overlapping from the file's start, as the writer replaces them.
std::string replacedEverywhere(const std::string& text, const std::string& pattern, const std::string& replacement) {
    std::string out;
    std::size_t position = 0;
    for (std::size_t found; (found = text.find(pattern, position)) != std::string::npos; position = found + pattern.size())
        out.append(text, position, found - position).append(replacement);
    return out.append(text, position);
}

// A large file stores only the scan's first 1,000,000 matches; the display replaces every match
// all the same, as the writer does: what is shown is what a save writes.
TEST(EditModel, ShowsEveryMatchPastTheScansLimit) {
    std::string text;
    while (text.size() <= std::size_t(SearchScan::uncappedLength)) text += "ERROR ok\n"; // 466,034 lines
    text += text + text; // three times, past 1,000,000 matches
    SearchFixture fixture(text);
    EditModel model;
    model.setRuleSynchronously(rule("ERROR", "FAILURE!"), fixture.file);
    ASSERT_TRUE(model.matches()->isCapped());
    const int64_t n = int64_t(text.size());
    EXPECT_EQ(transformed(model, *fixture.file, {n - 18, n}), "FAILURE! ok\nFAILURE! ok\n");
    EXPECT_EQ(transformed(model, *fixture.file, {0, n}), replacedEverywhere(text, "ERROR", "FAILURE!"));
}

// A pattern whose matches can overlap ("aa" in a run of "a"): where each match begins depends on
// every match before it, far beyond any range shown. Ranges asked in any order, near and far from
// the file's start and the stretches the model keeps, join to the writer's result.
TEST(EditModel, OverlappingMatchesKeepTheirPlacesFarIntoALongRun) {
    const int64_t n = 3 * EditModel::restartStride + 7;
    const std::string text(std::size_t(n), 'a');
    SearchFixture fixture(text);
    EditModel model;
    model.setRuleSynchronously(rule("aa", "Z"), fixture.file);
    const std::string whole = replacedEverywhere(text, "aa", "Z");
    const int64_t stride = EditModel::restartStride;
    for (int64_t cut : {n - 1, stride + 1, int64_t(1), int64_t(4097), 3 * stride, stride, 2 * stride - 1, n - 2}) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(transformed(model, *fixture.file, {0, cut}) + transformed(model, *fixture.file, {cut, n}), whole);
    }
}

TEST(EditModel, NotDirtyUntilTheScanFindsAMatch) {
    SearchFixture fixture("nothing here");
    EditModel model;
    model.setRuleSynchronously(rule("absent", "x"), fixture.file);
    EXPECT_TRUE(model.rule());
    EXPECT_TRUE(model.matches());
    EXPECT_FALSE(model.isDirty());
}

TEST(EditModel, BackgroundRuleReplacesThePreviousOne) {
    Dispatch::RunLoop loop;
    Dispatch::setMainQueueDriver(&loop);
    SearchFixture fixture("one two one two");
    EditModel model;
    model.setRule(rule("one", "1"), fixture.file, [] {});
    auto first = model.matches();
    model.setRule(rule("two", "2"), fixture.file, [] {});
    ASSERT_NE(model.matches(), first);
    auto second = model.matches();
    ASSERT_TRUE(loop.runUntil([&] { return second->isComplete(); }, std::chrono::seconds(10)));
    EXPECT_EQ(transformed(model, *fixture.file, {0, 15}), "one 2 one 2");
    EXPECT_TRUE(model.isDirty());
    Dispatch::setMainQueueDriver(nullptr);
}

} // namespace
} // namespace quorvex
