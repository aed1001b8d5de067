#include "Highlighting/HighlightCheckpoints.hpp"
#include "Highlighting/JSONHighlighter.hpp"
#include "Highlighting/Language.hpp"
#include "Highlighting/LanguageRegistry.hpp"
#include "Highlighting/RowTokenCache.hpp"
#include "Highlighting/SQLHighlighter.hpp"
#include "Highlighting/XMLHighlighter.hpp"
#include "Highlighting/YAMLHighlighter.hpp"
#include "HighlightingSupport.hpp"

using namespace quorvex;
using namespace quorvex::testing;

TEST(HighlightState, NormalStatesOfAllHighlightersAreOneValue) {
    HighlightState normal = HighlightState::normal();
    EXPECT_TRUE(HighlightState::wrap<JSONHighlighter>(JSONHighlighter::State::normal) == normal);
    EXPECT_TRUE(HighlightState::wrap<YAMLHighlighter>(YAMLHighlighter::State::normal()) == normal);
    EXPECT_TRUE(HighlightState::wrap<SQLHighlighter>(SQLHighlighter::State::normal()) == normal);
    EXPECT_TRUE(HighlightState::wrap<SQLHighlighter>(SQLHighlighter::State::normal()).isNormal());
    EXPECT_EQ(normal.hash(), HighlightState().hash());
    EXPECT_EQ(normal.state<YAMLHighlighter>(), YAMLHighlighter::State::normal());
}

TEST(HighlightState, WrappedStatesCompareByTypeAndValue) {
    auto xmlComment = HighlightState::wrap<XMLHighlighter>(XMLHighlighter::State::blockComment);
    auto jsonComment = HighlightState::wrap<JSONHighlighter>(JSONHighlighter::State::blockComment);
    auto scalar2 = HighlightState::wrap<YAMLHighlighter>(YAMLHighlighter::State::blockScalar(2));
    auto scalar2Again = HighlightState::wrap<YAMLHighlighter>(YAMLHighlighter::State::blockScalar(2));

    EXPECT_TRUE(scalar2 == scalar2Again);
    EXPECT_EQ(scalar2.hash(), scalar2Again.hash());
    EXPECT_FALSE(scalar2 == HighlightState::wrap<YAMLHighlighter>(YAMLHighlighter::State::blockScalar(3)));
    EXPECT_FALSE(scalar2 == HighlightState::normal());
    EXPECT_FALSE(xmlComment == HighlightState::normal());
    // Same underlying enumerator, different highlighters: different states.
    EXPECT_FALSE(xmlComment == jsonComment);

    // Reading another highlighter's state gives the reader's normal state.
    EXPECT_EQ(xmlComment.state<XMLHighlighter>(), XMLHighlighter::State::blockComment);
    EXPECT_EQ(xmlComment.state<JSONHighlighter>(), JSONHighlighter::State::normal);
    EXPECT_EQ(scalar2.state<YAMLHighlighter>().indent, 2);
}

TEST(RowScanner, ReadingsOutsideTheRowYieldNothing) {
    RowScanner empty(u"");
    EXPECT_EQ(empty.length(), 0);
    EXPECT_EQ(empty.at(0), RowScanner::none);
    EXPECT_EQ(empty.at(-1), RowScanner::none);
    EXPECT_FALSE(empty.find(u"x", 0));
    EXPECT_FALSE(empty.find(u'x', 0));

    RowScanner row(u"a*/b*/");
    EXPECT_EQ(row.find(u"*/", 2), UTF16Range::between(4, 6));
    EXPECT_FALSE(row.find(u"*/", 5));
    EXPECT_FALSE(row.find(u"*/", 7)); // beyond the row
    EXPECT_TRUE(row.is(0, u'a'));
    EXPECT_FALSE(row.is(6, u'/'));
}

TEST(Language, RecordsOverHighlightersWrapAndUnwrapStates) {
    const Language& json = LanguageRegistry::json();
    auto open = json.tokenizer(u"1 /* a", HighlightState::normal());
    EXPECT_EQ(describe(u"1 /* a", open.tokens), "number '1' | comment '/* a'");
    EXPECT_EQ(open.endState.state<JSONHighlighter>(), JSONHighlighter::State::blockComment);
    EXPECT_TRUE(json.endStateFinder(u"1 /* a", HighlightState::normal()) == open.endState);

    auto closed = json.tokenizer(u"*/ 2", open.endState);
    EXPECT_EQ(describe(u"*/ 2", closed.tokens), "comment '*/' | number '2'");
    EXPECT_TRUE(closed.endState.isNormal());

    // A state of another highlighter reads as JSON's normal state.
    auto xmlComment = HighlightState::wrap<XMLHighlighter>(XMLHighlighter::State::blockComment);
    EXPECT_TRUE(json.tokenizer(u"*/ 2", xmlComment) == json.tokenizer(u"*/ 2", HighlightState::normal()));
    EXPECT_TRUE(json.endStateFinder(u"x", xmlComment).isNormal());

    // Equal by identifier alone.
    Language renamed = json;
    renamed.displayName = "Other";
    renamed.fileExtensions.clear();
    EXPECT_TRUE(renamed == LanguageRegistry::json());
    EXPECT_FALSE(LanguageRegistry::json() == LanguageRegistry::xml());
}

TEST(Language, PlainAnswersNoTokensAndTheNormalState) {
    const Language& plain = Language::plain();
    EXPECT_EQ(plain.identifier, "plain");
    EXPECT_EQ(plain.displayName, "Plain Text");
    EXPECT_FALSE(plain.sniffer(byteView("{}")));
    auto wrapped = HighlightState::wrap<SQLHighlighter>(SQLHighlighter::State::dollarQuotedString(u"$$"));
    for (const HighlightState& start : {HighlightState::normal(), wrapped}) {
        auto result = plain.tokenizer(u"{ \"a\": 1 } /* x", start);
        EXPECT_TRUE(result.tokens.empty());
        EXPECT_TRUE(result.endState.isNormal());
        EXPECT_TRUE(plain.endStateFinder(u"/*", start).isNormal());
    }
}

namespace {

// Rows of a generated JSON document: every 10th row opens a block comment, the next closes it.
struct CountingRows {
    std::vector<std::u16string> rows;
    int64_t reads = 0;
    HighlightCheckpoints::RowSource source() {
        return [this](int64_t row) -> std::u16string_view {
            ++reads;
            return rows[static_cast<std::size_t>(row)];
        };
    }
};

CountingRows jsonRows(int64_t count) {
    CountingRows result;
    for (int64_t i = 0; i < count; ++i) {
        std::string row = i % 10 == 3 ? "/* open " + std::to_string(i) : i % 10 == 4 ? "close */" : "\"k\": " + std::to_string(i);
        result.rows.push_back(u16(row));
    }
    return result;
}

HighlightState stateAtRow(const CountingRows& rows, int64_t row) {
    HighlightState state;
    for (int64_t r = 0; r < row; ++r) state = LanguageRegistry::json().endStateFinder(rows.rows[r], state);
    return state;
}

} // namespace

TEST(HighlightCheckpoints, SeedingReplaysFromTheNearestCheckpointAndRecordsNewOnes) {
    HighlightCheckpoints checkpoints;
    ASSERT_EQ(checkpoints.states.size(), 1u);
    EXPECT_TRUE(checkpoints.states[0].isNormal());

    auto rows = jsonRows(2000);
    RowTokenCache cache;
    cache.setLanguage(LanguageRegistry::json());
    HighlightCheckpoints::Document document{100'000, false, false};

    // Row 1004 starts inside a comment (row 1003 opened it).
    HighlightState seeded = checkpoints.seedState(1004, rows.source(), cache, document);
    EXPECT_TRUE(seeded == stateAtRow(rows, 1004));
    EXPECT_FALSE(seeded.isNormal());
    ASSERT_EQ(checkpoints.states.size(), 4u); // rows 0, 256, 512, 768
    for (std::size_t k = 0; k < checkpoints.states.size(); ++k) {
        EXPECT_TRUE(checkpoints.states[k] == stateAtRow(rows, 256 * static_cast<int64_t>(k)));
    }

    // A later seed starts at checkpoint 768 (row 1024 is reached and recorded on the way).
    rows.reads = 0;
    EXPECT_TRUE(checkpoints.seedState(1030, rows.source(), cache, document) == stateAtRow(rows, 1030));
    EXPECT_EQ(rows.reads, 1030 - 768);
    EXPECT_EQ(checkpoints.states.size(), 5u);

    // Replaying exactly up to row 1280 records it as the next checkpoint.
    checkpoints.replayRows(1024, 1280, checkpoints.states[4], rows.source(), cache, true);
    EXPECT_EQ(checkpoints.states.size(), 6u);

    // An edit at row 600 keeps checkpoints 0, 256 and 512; at row 0 only the first.
    checkpoints.keepRowsBefore(600);
    EXPECT_EQ(checkpoints.states.size(), 3u);
    checkpoints.keepRowsBefore(512);
    EXPECT_EQ(checkpoints.states.size(), 2u);
    checkpoints.keepRowsBefore(-5);
    EXPECT_EQ(checkpoints.states.size(), 1u);

    // Plain text and the first row need no replay.
    rows.reads = 0;
    EXPECT_TRUE(checkpoints.seedState(1500, rows.source(), cache, {100'000, false, true}).isNormal());
    EXPECT_TRUE(checkpoints.seedState(0, rows.source(), cache, document).isNormal());
    EXPECT_EQ(rows.reads, 0);
}

// Repainting the same first row reads no rows again, until an edit changes a row before it.
TEST(HighlightCheckpoints, TheLastSeedIsKeptUntilAnEarlierRowChanges) {
    auto rows = jsonRows(2000);
    RowTokenCache cache;
    cache.setLanguage(LanguageRegistry::json());
    HighlightCheckpoints::Document large{HighlightCheckpoints::boundedReplayDocumentLength + 1, false, false};
    HighlightCheckpoints checkpoints;
    const HighlightState expected = stateAtRow(rows, 1004);
    EXPECT_TRUE(checkpoints.seedState(1004, rows.source(), cache, large) == expected);
    rows.reads = 0;
    EXPECT_TRUE(checkpoints.seedState(1004, rows.source(), cache, large) == expected);
    checkpoints.keepRowsBefore(1004); // rows from 1004 on changed: the seed still holds
    EXPECT_TRUE(checkpoints.seedState(1004, rows.source(), cache, large) == expected);
    EXPECT_EQ(rows.reads, 0);

    // Row 1003 (the comment's opening) becomes plain: row 1004 starts outside a comment.
    rows.rows[1003] = u"\"k\": 1";
    checkpoints.keepRowsBefore(1003);
    EXPECT_TRUE(checkpoints.seedState(1004, rows.source(), cache, large).isNormal());
    EXPECT_GT(rows.reads, 0);
}

// The start states of a frame's rows seed any of those rows without reading a row; an edit keeps
// the states of the rows up to the first one it changed.
TEST(HighlightCheckpoints, KeptRowStatesSeedTheirRowsUntilAnEarlierRowChanges) {
    auto rows = jsonRows(2000);
    RowTokenCache cache;
    cache.setLanguage(LanguageRegistry::json());
    HighlightCheckpoints::Document large{HighlightCheckpoints::boundedReplayDocumentLength + 1, false, false};
    HighlightCheckpoints checkpoints;
    std::vector<HighlightState> states;
    for (int64_t row = 1000; row <= 1010; ++row) states.push_back(stateAtRow(rows, row));
    checkpoints.keepRowStates(1000, states);
    for (int64_t row : {1000, 1004, 1010}) {
        EXPECT_TRUE(checkpoints.seedState(row, rows.source(), cache, large) == stateAtRow(rows, row)) << row;
    }
    EXPECT_EQ(rows.reads, 0);

    checkpoints.keepRowsBefore(1005);
    EXPECT_TRUE(checkpoints.seedState(1005, rows.source(), cache, large) == stateAtRow(rows, 1005));
    EXPECT_EQ(rows.reads, 0);
    checkpoints.seedState(1006, rows.source(), cache, large);
    EXPECT_EQ(rows.reads, 400);
}

TEST(HighlightCheckpoints, LargeDocumentsReplayABoundedLookBack) {
    auto rows = jsonRows(2000);
    RowTokenCache cache;
    cache.setLanguage(LanguageRegistry::json());
    HighlightCheckpoints checkpoints;
    HighlightCheckpoints::Document large{HighlightCheckpoints::boundedReplayDocumentLength + 1, false, false};

    // Far from any checkpoint: 400 rows from the normal state, no checkpoints recorded.
    checkpoints.seedState(1500, rows.source(), cache, large);
    EXPECT_EQ(rows.reads, 400);
    EXPECT_EQ(checkpoints.states.size(), 1u);

    // Within 400 rows of the last checkpoint: from the checkpoint.
    rows.reads = 0;
    EXPECT_TRUE(checkpoints.seedState(300, rows.source(), cache, large) == stateAtRow(rows, 300));
    EXPECT_EQ(rows.reads, 300);
    EXPECT_EQ(checkpoints.states.size(), 2u);

    // A display transform replays from the normal state without recording.
    rows.reads = 0;
    HighlightCheckpoints::Document transformed = large;
    transformed.hasDisplayTransform = true;
    checkpoints.seedState(1000, rows.source(), cache, transformed);
    EXPECT_EQ(rows.reads, 400);
    rows.reads = 0;
    transformed.length = 1000;
    EXPECT_TRUE(checkpoints.seedState(1000, rows.source(), cache, transformed) == stateAtRow(rows, 1000));
    EXPECT_EQ(rows.reads, 1000);
    EXPECT_EQ(checkpoints.states.size(), 2u);
}
