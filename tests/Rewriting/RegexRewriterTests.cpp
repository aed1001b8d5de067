/*
 * Checks the streamed regex replacement against ICU's own replacement over the whole text. Most
 * tests make a document, build a rule, save through StreamedRewriter with a chosen window and
 * compare both the output file and the match count with wholeTextReplace or a fixed answer. Small
 * windows put cuts inside matches and beside anchors, where a streamed search could differ from a
 * whole one. The remaining tests cover templates, refused patterns, cancelling, engine and write
 * errors, and background saves whose callbacks arrive through a run loop.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "Document/DocumentFixture.hpp"
#include "Engine/StreamedRewriter.hpp"
#include "Platform/Dispatch.hpp"
#include "Support/LoweredRegexLimit.hpp"

namespace quorvex::testing {
namespace {

// The oracle: ICU's own replace-all over the whole text at once, in UTF-16.
std::string wholeTextReplace(const std::string& text, const std::string& pattern, const std::string& templateText,
                             uint32_t options, int64_t& count) {
    // ICU calls do nothing once this status holds an error, so one check at the end covers
    // compiling and replacing.
    UErrorCode status = U_ZERO_ERROR;
    icu::RegexMatcher matcher(icu::UnicodeString::fromUTF8(pattern), options, status);
    // Invalid UTF-8 would turn into U+FFFD here and come out changed, so this comparison suits
    // valid text; the test with invalid bytes states its expected output by hand.
    icu::UnicodeString input = icu::UnicodeString::fromUTF8(text);
    matcher.reset(input);
    icu::UnicodeString replacement = icu::UnicodeString::fromUTF8(templateText);
    icu::UnicodeString result;
    count = 0;
    while (matcher.find()) {
        // Appends the text since the previous match and then the expanded template. For b\nc
        // replaced by - in "ab\ncab\ncd\nb\nc" the three rounds build "a-", "a-a-" and "a-a-d\n-".
        matcher.appendReplacement(result, replacement, status);
        ++count;
    }
    // Adds what follows the last match, or the whole input when nothing matched.
    matcher.appendTail(result);
    EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    std::string out;
    return result.toUTF8String(out);
}

// Adds a save-and-read-back step to the document fixture, so the tests compare what reached the
// disk.
class RegexRewriterTest : public DocumentFixture {
protected:
    // Rewrites document into a file with the given window and returns the file's text.
    std::string rewriteDocument(const EditedDocument& document, const RegexReplacementRule& rule, int64_t window,
                                int64_t& count) {
        // The name is the same on each call, so a later save replaces the earlier output; the text
        // is read back before returning.
        const std::string output = dir.file("out.txt");
        CancelToken token;
        StreamedRewriter::CountResult result =
            StreamedRewriter::saveRegexReplacementSynchronously(document.snapshot(), rule, output, token, nullptr, window);
        // A fatal assertion cannot be used in a function that returns a value, so after a failed
        // save the test goes on and compares whatever the file holds.
        EXPECT_TRUE(result.succeeded()) << result.errorDescription();
        count = result.count;
        return TempDir::read(output);
    }
};

// One pattern, its template and the text to run it on. The expected result is not stored; the
// oracle computes it. The text must not be empty, since the test splits off its first byte.
struct Case {
    const char* pattern;
    const char* templateText;
    const char* text;
};

// Patterns whose matches depend on text around a window cut, or are empty, or span lines.
const Case cases[] = {
    {"\\Aab", "X", "ab\nab\nab\n"},
    {"ab\\z", "X", "ab\nab\nab"},
    {"(?<=x)y", "Y", "xy\nxyxy\nyx\nxxyy\n"},
    {"a(?=\\n)", "A", "ba\nab\naa\na"},
    {"b\\nc", "-", "ab\ncab\ncd\nb\nc"},
    {"(?s)b.*?d", "[$0]", "abc\nxxd\nbd\nbbbb\nd"},
    {"x*", "-", "axxb\nxx\n\nx"},
    {"^", "> ", "one\ntwo\n\nthree"},
    {"$", ";", "one\ntwo\n\nthree\n"},
    {"(\\w+)=(\\d+)", "$2=$1 \\$1", "a=1 bb=22\nccc=333, d=x\n"},
    {"ERROR", "FAILURE", "ok\nERROR one\nfine ERRORERROR\nERRO\nR\n"},
    {"E(RR)OR (\\d+)", "F$1$2", "ERROR 12\nx ERROR 7 ERROR 8\n"},
    {"\\bword\\b", "W", "word words sword word\nword"},
    {"é+", "e", "café éé\nnaïve é"},
    {"(?<!\\S)[a-z]+(?=$)", "<$0>", "ab cd\nef\n gh\nij "},
    {"TRACE|DEBUG", "X", "TRACE a\nDEBUG\nTRACEDEBUG\nnone\n"},
};

TEST_F(RegexRewriterTest, equalsOneReplaceOverTheWholeTextWithTinyWindows) {
    for (const Case& c : cases) {
        auto rule = RegexReplacementRule::make(c.pattern, c.templateText, RegexOptions{});
        ASSERT_TRUE(rule) << c.pattern;
        int64_t expectedCount = 0;
        // Multiline mode is passed because a rule made with default options lets ^ and $ match at
        // each line; without it the two sides would disagree on the anchor cases.
        const std::string expected = wholeTextReplace(c.text, c.pattern, c.templateText, UREGEX_MULTILINE, expectedCount);
        auto unedited = makeDocument(c.text);
        // The same text made of several pieces, so the engine reads across piece boundaries.
        auto edited = makeDocument(std::string(c.text).substr(1), "edited.txt");
        // Puts back the byte cut off above, so both documents hold the same text and share one
        // expected result.
        edited->replace({0, 0}, byteView(std::string_view(c.text, 1)), std::nullopt);
        for (const EditedDocument* document : {unedited.get(), edited.get()}) {
            // The small windows cut these texts at many places, while 4096 is larger than any of
            // them and takes the text in one go.
            for (int64_t window : {1, 2, 3, 7, 4096}) {
                // Starts at -1 so that a save which never sets the count cannot pass where zero
                // matches are expected.
                int64_t count = -1;
                EXPECT_EQ(rewriteDocument(*document, *rule, window, count), expected)
                    << c.pattern << " window " << window;
                EXPECT_EQ(count, expectedCount) << c.pattern << " window " << window;
            }
        }
        int64_t count = 0;
        // The in-memory rewrite takes no window and has to give the same text and count as the
        // saves.
        EXPECT_EQ(text(StreamedRewriter::rewrite(byteView(c.text), *rule, count)), expected) << c.pattern;
        EXPECT_EQ(count, expectedCount) << c.pattern;
    }
}

TEST_F(RegexRewriterTest, randomTextsAgreeWithTheWholeTextReplace) {
    // Short texts over few characters, so matches, empty matches and line ends meet window cuts
    // in every arrangement; both the parallel line path and the single search are exercised. (An
    // empty document is written empty, even for a pattern that matches the empty string.)
    const char* patterns[] = {"ab", "a+", "b*", "^a", "a$", "(?<=a)b", "b(?=a)", "a\\nb", "(?s)a.b", "\\bab", "[ab]{2}",
                              "\\Aa|b\\z", "(a)(b)?"};
    const char alphabet[] = {'a', 'b', 'c', '\n'};
    // A fixed seed repeats the same texts and windows on each run, so a failure can be reproduced.
    std::mt19937 random(11);
    for (int round = 0; round < 40; ++round) {
        std::string text;
        const int length = 1 + int(random() % 40);
        // The alphabet is a plain char array without a terminator, so sizeof is 4 and a NUL is
        // never picked.
        for (int i = 0; i < length; ++i) text += alphabet[random() % sizeof alphabet];
        auto document = makeDocument(text, "random" + std::to_string(round) + ".txt");
        for (const char* pattern : patterns) {
            auto rule = RegexReplacementRule::make(pattern, "<$0>", RegexOptions{});
            ASSERT_TRUE(rule);
            int64_t expectedCount = 0;
            const std::string expected = wholeTextReplace(text, pattern, "<$0>", UREGEX_MULTILINE, expectedCount);
            // Windows of 1 to 6 against texts of up to 40 characters, so most texts are cut
            // several times.
            const int64_t window = 1 + int64_t(random() % 6);
            int64_t count = -1;
            EXPECT_EQ(rewriteDocument(*document, *rule, window, count), expected) << pattern << " in " << text;
            EXPECT_EQ(count, expectedCount) << pattern << " in " << text;
        }
    }
}

TEST_F(RegexRewriterTest, invalidUtf8IsMatchedAndCopiedThroughUnchanged) {
    // The invalid bytes read as U+FFFD, so the dot matches them and groups carry them as they are.
    auto rule = RegexReplacementRule::make("x(.)", "<$1>", RegexOptions{});
    ASSERT_TRUE(rule);
    // The first \xE9 is captured by the group and passes through the template; the later \xE9 and
    // the \xFF lie outside the matches and pass through plain copying. Neither path may write the
    // bytes of U+FFFD instead.
    auto document = makeDocument("ax\xE9 x\xC3\xA9\nxy caf\xE9 \xFF\n");
    for (int64_t window : {1, 5, 4096}) {
        int64_t count = 0;
        EXPECT_EQ(rewriteDocument(*document, *rule, window, count), "a<\xE9> <\xC3\xA9>\n<y> caf\xE9 \xFF\n");
        EXPECT_EQ(count, 3);
    }
}

TEST_F(RegexRewriterTest, templates) {
    struct TemplateCase {
        const char* templateText;
        const char* expected;
    } table[] = {
        {"[$1]", "[ab]"},          // group
        {"$0$0", "ab-cdab-cd"},    // whole match twice
        {"\\$1", "$1"},            // escaped dollar
        {"\\\\", "\\"},            // escaped backslash
        {"$", "$"},                // a dollar that names nothing stands for itself
        {"$12", "ab2"},            // digits are taken only while they name a group
        {"$3", ""},                // a group that did not take part: nothing
        {"", ""},
    };
    for (const auto& row : table) {
        // On "ab-cd" groups 1 and 2 hold ab and cd, and group 3 exists but takes no part. With
        // three groups $12 cannot mean group 12, so it reads as group 1 followed by a literal 2:
        // "ab2".
        auto rule = RegexReplacementRule::make("(ab)-(cd)|(zz)", row.templateText, RegexOptions{});
        ASSERT_TRUE(rule);
        int64_t count = 0;
        // The single match spans the whole input, so the output is the expanded template and
        // nothing else.
        EXPECT_EQ(text(StreamedRewriter::rewrite(byteView("ab-cd"), *rule, count)), row.expected) << row.templateText;
        EXPECT_EQ(count, 1);
    }
}

TEST_F(RegexRewriterTest, rulesRefuseEmptyAndInvalidPatterns) {
    // make reports a refused pattern through an empty result, so callers have to test it before
    // using the rule.
    EXPECT_FALSE(RegexReplacementRule::make("", "x", RegexOptions{}));
    EXPECT_FALSE(RegexReplacementRule::make("(a", "x", RegexOptions{}));
    EXPECT_TRUE(RegexReplacementRule::make("a", "x", RegexOptions{}));
}

TEST_F(RegexRewriterTest, emptyDocumentAndNoMatchGiveTheDocumentAndZero) {
    auto rule = RegexReplacementRule::make("q", "z", RegexOptions{});
    int64_t count = -1;
    // The temporary document lives until the end of the full expression, which is long enough
    // because the save is synchronous.
    EXPECT_EQ(rewriteDocument(*makeDocument("", "empty.txt"), *rule, 4096, count), "");
    EXPECT_EQ(count, 0);
    EXPECT_EQ(rewriteDocument(*makeDocument("abc\ndef"), *rule, 2, count), "abc\ndef");
    EXPECT_EQ(count, 0);
}

TEST_F(RegexRewriterTest, cancellingRemovesTheTemporaryFileAndKeepsTheDestination) {
    std::string lines;
    for (int i = 0; i < 500; ++i) lines += "a\n";
    auto document = makeDocument(lines);
    // A literal the line prefilter finds, and a class the engine scans for window by window.
    for (const char* pattern : {"a", "[ab]"}) {
        auto rule = RegexReplacementRule::make(pattern, "b", RegexOptions{});
        // Written anew for each pattern, so the check for "before" shows that this save left the
        // destination alone.
        const std::string output = dir.write("out.txt", "before");
        CancelToken token;
        int reports = 0;
        // The second progress report cancels the save from inside it. The count staying at 2 shows
        // that no further window is reported after that.
        auto result = StreamedRewriter::saveRegexReplacementSynchronously(
            document->snapshot(), *rule, output, token, [&](double) { if (++reports == 2) token.cancel(); }, 100);
        ASSERT_FALSE(result.succeeded()) << pattern;
        EXPECT_EQ(reports, 2) << pattern;
        EXPECT_EQ(result.errorDescription(), "Save was cancelled.");
        EXPECT_EQ(TempDir::read(output), "before");
        // Counting all entries finds a leftover temporary file without having to know its name.
        int entries = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++entries;
        EXPECT_EQ(entries, 2); // the document and the untouched output
    }
}

TEST_F(RegexRewriterTest, engineFailureFailsTheWriteInsteadOfLeavingMatchesUnreplaced) {
    // Backtracking over a long run exhausts the engine's stack at the first start position.
    auto rule = RegexReplacementRule::make("(a|b)*$", "x", RegexOptions{});
    auto document = makeDocument(std::string(2'000'000, 'a'));
    const std::string output = dir.file("out.txt");
    CancelToken token;
    auto result = StreamedRewriter::saveRegexReplacementSynchronously(document->snapshot(), *rule, output, token);
    ASSERT_FALSE(result.succeeded());
    // Asserted before the error is dereferenced on the next line.
    ASSERT_TRUE(result.error);
    // An engine error ends a search much as running out of matches does, so it must surface as its
    // own kind of failure and not as a finished file.
    EXPECT_EQ(result.error->kind, FileWriter::WriteError::Kind::engineFailed);
    EXPECT_FALSE(std::filesystem::exists(output));
}

TEST_F(RegexRewriterTest, runawayPatternFailsPastTheTimeLimitAndLeavesNothingBehind) {
    // Declared outside the loop so that it stays alive during both saves.
    LoweredRegexLimit limit;
    for (const char* pattern : {"(x+x+)+y", "(x+x+)+[y\\n]"}) { // by lines, and over the whole text
        auto rule = RegexReplacementRule::make(pattern, "z", RegexOptions{});
        // Both patterns need at least two x before their last character, so "xy" does not match.
        // The long run has no y or newline after it, and x+x+ can divide it in a huge number of
        // ways, all of which fail.
        auto document = makeDocument("xy\n" + std::string(5'000, 'x'));
        const std::string output = dir.file("out.txt");
        CancelToken token;
        auto result = StreamedRewriter::saveRegexReplacementSynchronously(document->snapshot(), *rule, output, token);
        ASSERT_FALSE(result.succeeded()) << pattern;
        EXPECT_EQ(result.errorDescription(), "The pattern took too long to match and was stopped; a simpler pattern may work.");
        EXPECT_FALSE(std::filesystem::exists(output));
        int entries = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++entries;
        EXPECT_EQ(entries, 1) << pattern; // the document alone
    }
}

TEST_F(RegexRewriterTest, unwritableDestinationReportsTheWriteError) {
    auto rule = RegexReplacementRule::make("a", "b", RegexOptions{});
    CancelToken token;
    // The folder missing is never created, so the save already fails at its temporary file.
    auto result = StreamedRewriter::saveRegexReplacementSynchronously(makeDocument("a")->snapshot(), *rule, dir.file("missing/out.txt"), token);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->kind, FileWriter::WriteError::Kind::cannotOpenTempFile);
}

TEST_F(RegexRewriterTest, backgroundWritesReportOnTheMainQueue) {
    Dispatch::RunLoop loop;
    // Set before the saves start, because their callbacks are delivered through this loop.
    Dispatch::setMainQueueDriver(&loop);
    auto document = makeDocument("caf\xE9 x\nxx\n");
    // The text is now "xcaf\xE9 x\nxx\n" in more than one piece, with four x to replace.
    document->replace({0, 0}, byteView("x"), std::nullopt); // the pieces are taken when the write starts
    auto rule = RegexReplacementRule::make("x", "y", RegexOptions{});
    std::optional<StreamedRewriter::CountResult> regexResult;
    std::optional<FileWriter::WriteResult> transcoded;
    std::vector<double> progress;
    auto token = std::make_shared<CancelToken>();
    StreamedRewriter::saveRegexReplacement(*document, *rule, dir.file("regex.txt"), token, [&](double f) { progress.push_back(f); },
                           [&](StreamedRewriter::CountResult result) { regexResult = result; });
    // Read as Windows-1252, the byte \xE9 is é and becomes \xC3\xA9 in the output, whereas the
    // regex save keeps the byte as it is.
    StreamedRewriter::saveTranscoded(*document, TextEncoding::windows1252, dir.file("utf8.txt"), token, nullptr,
                           [&](FileWriter::WriteResult result) { transcoded = result; });
    // Removes the leading x while both saves may still be running. Their outputs must keep it, as
    // the count of 4 and the first letters y and x show.
    document->replace({0, 1}, {}, std::nullopt);
    EXPECT_TRUE(loop.runUntil([&] { return regexResult && transcoded; }, std::chrono::seconds(5)));
    // Cleared before the fatal assertions, since one of them could return early and leave the
    // driver pointing at a loop that no longer exists.
    Dispatch::setMainQueueDriver(nullptr);
    ASSERT_TRUE(regexResult && regexResult->succeeded());
    EXPECT_EQ(regexResult->count, 4);
    EXPECT_EQ(TempDir::read(dir.file("regex.txt")), "ycaf\xE9 y\nyy\n");
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 1.0);
    ASSERT_TRUE(transcoded && *transcoded);
    EXPECT_EQ(TempDir::read(dir.file("utf8.txt")), "xcaf\xC3\xA9 x\nxx\n");
}

TEST_F(RegexRewriterTest, AnEmptyWindowIsRewrittenAsTheWholeEmptyTextWouldBe) {
    for (const char* pattern : {"a", "^", "x*", "(?s).+"}) {
        auto rule = RegexReplacementRule::make(pattern, "b", RegexOptions{});
        ASSERT_TRUE(rule) << pattern;
        int64_t expectedCount = 0, count = 0;
        // The empty text still has a position to match at: x* matches there once and gives "b"
        // with a count of 1, while a and (?s).+ need a character and give nothing.
        const std::string expected = wholeTextReplace("", pattern, "b", UREGEX_MULTILINE, expectedCount);
        EXPECT_EQ(text(StreamedRewriter::rewrite(ByteView(), *rule, count)), expected) << pattern;
        EXPECT_EQ(count, expectedCount) << pattern;
    }
}

} // namespace
} // namespace quorvex::testing
