/*
 * Tests the cache of highlighted rows by counting how often it calls the language's two functions.
 * Entries are keyed by row text and start state and held in two tables, one for full token results
 * and one for bare end states. An end state can be answered from a token entry, but not the other
 * way round. The remaining tests cover what empties the tables: reaching the size limit, which
 * affects one table, and setting a language, which affects both.
 */
#include "Highlighting/LanguageRegistry.hpp"
#include "Highlighting/RowTokenCache.hpp"
#include "Highlighting/XMLHighlighter.hpp"
#include "HighlightingSupport.hpp"

using namespace quorvex;
using namespace quorvex::testing;

namespace {

// The XML language with its closures counted.
struct CountingLanguage {
    int tokenizerCalls = 0;
    int endStateCalls = 0;

    Language make() {
        Language language = LanguageRegistry::xml();
        // Copied out before the member is replaced: a wrapper that called through the member would
        // end up calling itself.
        auto tokenizer = language.tokenizer;
        auto finder = language.endStateFinder;
        // Holds a bare pointer to this object, so the counter must outlive every cache that uses
        // the language. The tests declare it before the cache, which is therefore destroyed first.
        language.tokenizer = [this, tokenizer](std::u16string_view row, const HighlightState& start) {
            ++tokenizerCalls;
            return tokenizer(row, start);
        };
        language.endStateFinder = [this, finder](std::u16string_view row, const HighlightState& start) {
            ++endStateCalls;
            return finder(row, start);
        };
        return language;
    }
};

// The XML state wrapped in the common form that the cache takes, equal to the end state of a row
// such as "<!-- x".
const HighlightState inComment = HighlightState::wrap<XMLHighlighter>(XMLHighlighter::State::blockComment);

} // namespace

TEST(RowTokenCache, TokenisesEachRowAndStartStateOnce) {
    CountingLanguage counting;
    RowTokenCache cache;
    EXPECT_TRUE(cache.language() == Language::plain());
    cache.setLanguage(counting.make());

    auto first = cache.tokens(u"<a> --> <b>", HighlightState::normal());
    auto again = cache.tokens(u"<a> --> <b>", HighlightState::normal());
    EXPECT_EQ(counting.tokenizerCalls, 1);
    EXPECT_TRUE(first == again);

    // The same text in another start state is another entry with its own result.
    auto commented = cache.tokens(u"<a> --> <b>", inComment);
    // Inside a comment the same text reads differently: "<a> -->" finishes the comment, and markup
    // starts only at "<b>".
    EXPECT_EQ(counting.tokenizerCalls, 2);
    EXPECT_EQ(describe(u"<a> --> <b>", commented.tokens),
              "comment '<a> -->' | punctuation '<' | tag 'b' | punctuation '>'");
    EXPECT_EQ(cache.tokenEntryCount(), 2);

    // endState reuses the token entry, then answers from its own table.
    EXPECT_TRUE(cache.endState(u"<a> --> <b>", inComment) == commented.endState);
    EXPECT_TRUE(cache.endState(u"<a> --> <b>", inComment) == commented.endState);
    EXPECT_EQ(counting.endStateCalls, 0);
    EXPECT_EQ(cache.endStateEntryCount(), 1);

    // An end state alone never fills the token table.
    EXPECT_TRUE(cache.endState(u"<!-- x", HighlightState::normal()) == inComment);
    EXPECT_EQ(counting.endStateCalls, 1);
    cache.tokens(u"<!-- x", HighlightState::normal());
    // The end state stored just before does not spare this call, since it holds no tokens: the
    // third run of the tokenizer.
    EXPECT_EQ(counting.tokenizerCalls, 3);
}

TEST(RowTokenCache, FullTablesAreEmptiedOneAtATime) {
    CountingLanguage counting;
    RowTokenCache cache;
    cache.setLanguage(counting.make());
    // Puts one entry in the end-state table, to show further down that clearing the token table
    // leaves it alone.
    cache.endState(u"kept", HighlightState::normal());

    // Rows r0 to r2047 are all different, so they fill the table exactly to its limit without
    // clearing it.
    for (int i = 0; i < 2048; ++i) cache.tokens(u16("<r" + std::to_string(i) + ">"), HighlightState::normal());
    EXPECT_EQ(cache.tokenEntryCount(), 2048);
    // Asking again for a stored row adds nothing and keeps the table full.
    cache.tokens(u"<r0>", HighlightState::normal());
    EXPECT_EQ(cache.tokenEntryCount(), 2048);

    // The 2049th distinct row empties the whole table and is then stored itself, which leaves a
    // count of 1; older rows are not dropped one by one.
    cache.tokens(u"<r2048>", HighlightState::normal());
    EXPECT_EQ(cache.tokenEntryCount(), 1);
    EXPECT_EQ(cache.endStateEntryCount(), 1);
    int calls = counting.tokenizerCalls;
    cache.tokens(u"<r0>", HighlightState::normal());
    // One more call proves that r0 really went with the rest.
    EXPECT_EQ(counting.tokenizerCalls, calls + 1);
}

TEST(RowTokenCache, SettingTheLanguageEmptiesBothTables) {
    CountingLanguage counting;
    RowTokenCache cache;
    cache.setLanguage(counting.make());
    cache.tokens(u"<a>", HighlightState::normal());
    cache.endState(u"<b>", HighlightState::normal());
    cache.setLanguage(cache.language()); // even the same language
    EXPECT_EQ(cache.tokenEntryCount(), 0);
    EXPECT_EQ(cache.endStateEntryCount(), 0);

    cache.setLanguage(Language::plain());
    // The plain language gives no tokens and ends normal whatever the start state, so a comment
    // state left over from another language does not spread to later rows.
    auto plain = cache.tokens(u"<a>", inComment);
    EXPECT_TRUE(plain.tokens.empty());
    EXPECT_TRUE(plain.endState.isNormal());
    EXPECT_TRUE(cache.endState(u"<!--", HighlightState::normal()).isNormal());
}
