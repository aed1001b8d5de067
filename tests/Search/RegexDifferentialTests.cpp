#include <gtest/gtest.h>

#include <unicode/regex.h>

#include <deque>
#include <random>
#include <string>
#include <vector>

#include "Engine/RegexReplacementRule.hpp"
#include "Engine/StreamedRewriter.hpp"
#include "Search/SearchScan.hpp"
#include "SearchTestSupport.hpp"

namespace quorvex {
namespace {

using testing::SearchFixture;

// The plain engine over the whole text at once, no shortcut of any kind: every non-empty match as
// [start, end). The texts are ASCII, so UTF-16 offsets are byte offsets.
std::optional<std::vector<ByteRange>> oracle(const std::string& pattern, const std::string& text, uint32_t flags) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError where;
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(pattern), flags, where, status));
    if (U_FAILURE(status)) return std::nullopt;
    icu::UnicodeString subject = icu::UnicodeString::fromUTF8(text);
    std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(subject, status));
    std::vector<ByteRange> found;
    while (matcher->find(status) && U_SUCCESS(status)) {
        int64_t start = matcher->start64(status), end = matcher->end64(status);
        if (end > start) found.push_back({start, end});
    }
    if (U_FAILURE(status)) return std::nullopt;
    return found;
}

// The oracle's matches each replaced by "<>", as one replace-all over the text writes it. Empty
// matches count as replacements too.
std::string oracleReplaced(const std::string& pattern, const std::string& text, uint32_t flags, int64_t& count) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError where;
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(pattern), flags, where, status));
    icu::UnicodeString subject = icu::UnicodeString::fromUTF8(text);
    std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(subject, status));
    std::string out;
    int64_t copied = 0;
    count = 0;
    while (matcher->find(status) && U_SUCCESS(status)) {
        int64_t start = matcher->start64(status), end = matcher->end64(status);
        out += text.substr(std::size_t(copied), std::size_t(start - copied)) + "<>";
        copied = end;
        ++count;
    }
    return out + text.substr(std::size_t(copied));
}

// Matches the pattern with the search scan (whole, and in small line-aligned chunks over the
// pieces of an edited document) and with the rewriter, all shortcuts on, and compares both with
// the plain engine. Answers false when the pattern does not compile.
bool agreesWithThePlainEngine(const std::string& pattern, const SearchFixture& fixture, const std::string& text,
                              bool caseSensitive, bool dotAll) {
    const uint32_t flags =
        UREGEX_MULTILINE | (caseSensitive ? 0 : UREGEX_CASE_INSENSITIVE) | (dotAll ? UREGEX_DOTALL : 0);
    std::optional<std::vector<ByteRange>> expected = oracle(pattern, text, flags);
    if (!expected) return false;
    for (int64_t window : {SearchScan::defaultScanWindow, int64_t(7)}) {
        auto scan = SearchScan::regularExpression(pattern, caseSensitive, dotAll, window, TextEncoding::utf8);
        EXPECT_TRUE(scan) << pattern;
        if (!scan) return true;
        if (window == SearchScan::defaultScanWindow) scan->runSynchronously(fixture.file);
        else scan->runSynchronously(fixture.everyBytes(13));
        EXPECT_EQ(scan->matches({0, int64_t(text.size())}), *expected) << "scan: " << pattern << " window " << window;
    }
    auto rule = RegexReplacementRule::make(pattern, "<>", flags);
    EXPECT_TRUE(rule) << pattern;
    if (!rule) return true;
    int64_t expectedCount = 0;
    const std::string replaced = oracleReplaced(pattern, text, flags, expectedCount);
    int64_t replacedCount = 0;
    Bytes rewritten = StreamedRewriter::rewrite(ByteView(toBytes(text)), *rule, replacedCount);
    EXPECT_EQ(std::string(rewritten.begin(), rewritten.end()), replaced) << "rewrite: " << pattern;
    EXPECT_EQ(replacedCount, expectedCount) << "rewrite: " << pattern;
    return true;
}

// Constructs the shortcuts once misread: a set difference read as a range, an escaped line break
// read as unable to cross a line, POSIX-style names, a hyphen after a range.
TEST(RegexDifferential, ClassSyntaxAndEscapedLineBreaks) {
    SearchFixture fixture("a-b c,d\nab\ncd\n x:y\nab\\\ncd\n");
    const std::string text = "a-b c,d\nab\ncd\n x:y\nab\\\ncd\n";
    for (const std::string pattern : {"[ --a]", "[ --a]b", "[a-c--b]", "[a-c-]", "[a&&b]", "[:space:]", "[[:space:]]x",
                                      "ab\\\ncd", "ab\\\n", "b[\\\n]c", "b[\n]c", "[ --a]{2}",
                                      "ab\\s+cd", "c,d\\s", "ab\\W*c"}) {
        for (bool caseSensitive : {true, false}) {
            EXPECT_TRUE(agreesWithThePlainEngine(pattern, fixture, text, caseSensitive, false)) << pattern;
        }
    }
}

// Random patterns over a small alphabet of class syntax (ranges, set operations, escapes inside
// and outside classes, a raw and an escaped line break) and anchors.
TEST(RegexDifferential, RandomPatternsAgreeWithThePlainEngine) {
    std::mt19937 random(16);
    const std::vector<std::string> tokens = {
        "[", "]", "[", "]", "^", "-", "--", "&&", "a", "b", " ", ",", "\\", "\n", "\\n", "\\-", "\\]", ":", "$",
        ".", "*", "+", "?", "{2}", "(", ")", "|", "\\b", "\\d", "\\w", "\\s", "c", "\\\n", "[:", ":]", "\\t",
        "(?:", "x", "\\S", "\\x{2c}", "\\h", "#", "'"};
    const char alphabet[] = "ab- c,d:\n\tx12'";
    std::vector<std::string> texts;
    for (int t = 0; t < 3; ++t) {
        std::string text;
        for (int i = 0; i < 240; ++i) text += alphabet[random() % (sizeof(alphabet) - 1)];
        texts.push_back(text);
    }
    std::deque<SearchFixture> fixtures; // fixtures stay in place
    for (const std::string& text : texts) fixtures.emplace_back(text);

    int compared = 0;
    for (int round = 0; round < 2500; ++round) {
        std::string pattern;
        const int count = 1 + int(random() % 7);
        for (int i = 0; i < count; ++i) pattern += tokens[random() % tokens.size()];
        const bool caseSensitive = random() % 4 != 0;
        const bool dotAll = random() % 4 == 0;
        const std::size_t which = std::size_t(random()) % texts.size();
        if (agreesWithThePlainEngine(pattern, fixtures[which], texts[which], caseSensitive, dotAll)) ++compared;
    }
    EXPECT_GT(compared, 800);
}

} // namespace
} // namespace quorvex
