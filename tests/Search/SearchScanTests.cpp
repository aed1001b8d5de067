#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Dispatch.hpp"
#include "Search/RegexWatch.hpp"
#include "Search/SearchScan.hpp"
#include "SearchTestSupport.hpp"
#include "Support/LoweredRegexLimit.hpp"

namespace quorvex {
namespace {

using testing::SearchFixture;

std::vector<ByteRange> allMatches(const SearchScan& scan) {
    return scan.matches({0, std::numeric_limits<int64_t>::max()});
}

std::vector<int64_t> offsetsOf(const std::vector<ByteRange>& ranges) {
    std::vector<int64_t> offsets;
    for (ByteRange range : ranges) offsets.push_back(range.lowerBound);
    return offsets;
}

// Leftmost, non-overlapping occurrences, A–Z folded when not case-sensitive.
std::vector<int64_t> naiveFind(const std::string& text, const std::string& query, bool caseSensitive) {
    auto fold = [&](char c) { return caseSensitive ? c : char(LiteralFinder::fold(uint8_t(c))); };
    std::vector<int64_t> found;
    for (std::size_t p = 0; p + query.size() <= text.size();) {
        bool equal = true;
        for (std::size_t i = 0; i < query.size() && equal; ++i) equal = fold(text[p + i]) == fold(query[i]);
        if (equal) {
            found.push_back(int64_t(p));
            p += query.size();
        } else {
            ++p;
        }
    }
    return found;
}

std::shared_ptr<SearchScan> literalScan(const std::string& query, bool caseSensitive, int64_t window = SearchScan::defaultScanWindow,
                                        TextEncoding encoding = TextEncoding::utf8) {
    return SearchScan::literal(query, caseSensitive, window, encoding);
}

std::shared_ptr<SearchScan> regexScan(const std::string& pattern, int64_t window = SearchScan::defaultScanWindow,
                                      TextEncoding encoding = TextEncoding::utf8, bool caseSensitive = true,
                                      bool dotAll = false) {
    return SearchScan::regularExpression(pattern, RegexOptions{.caseInsensitive = !caseSensitive, .dotMatchesNewline = dotAll}, window, encoding);
}

TEST(SearchScanLiteral, FindsLeftmostNonOverlappingMatches) {
    struct Case {
        std::string text, query;
        bool caseSensitive;
        std::vector<int64_t> offsets;
    };
    const std::vector<Case> cases = {
        {"aaaa", "aa", true, {0, 2}},
        {"aaaaa", "aaa", true, {0}},
        {"x", "x", true, {0}},
        {"ERROR error Error", "error", true, {6}},
        {"ERROR error Error", "error", false, {0, 6, 12}},
        // Folding covers A–Z only: bytes of 128 and above match only themselves.
        {"\xC3\xA9 \xC3\x89 e", "\xC3\xA9", false, {0}},
        {"[@] {`}", "[@]", false, {0}},
        {"ab", "abc", true, {}},
    };
    for (const Case& c : cases) {
        SearchFixture fixture(c.text);
        auto scan = literalScan(c.query, c.caseSensitive);
        ASSERT_TRUE(scan);
        scan->runSynchronously(fixture.file);
        EXPECT_EQ(offsetsOf(allMatches(*scan)), c.offsets) << c.text << " / " << c.query;
        EXPECT_TRUE(scan->isComplete());
    }
}

TEST(SearchScanLiteral, RefusesQueriesItCannotSearch) {
    EXPECT_FALSE(literalScan("", true));
    EXPECT_FALSE(literalScan("abcdefghi", true, 8));
    EXPECT_TRUE(literalScan("abcdefgh", true, 8));
    EXPECT_FALSE(literalScan("\xE2\x82\xAC\xE2\x80\xA0x\xC4\x80", true, 64, TextEncoding::windows1252)); // Ā is not in 1252
    auto euro = literalScan("\xE2\x82\xAC", true, 64, TextEncoding::windows1252);
    ASSERT_TRUE(euro);
    EXPECT_EQ(euro->queryBytes(), Bytes{0x80});
    auto e = literalScan("\xC3\xA9", true, 64, TextEncoding::latin1);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->queryBytes(), Bytes{0xE9});
}

TEST(SearchScanLiteral, EmptyDocumentCompletesAtOnce) {
    SearchFixture fixture("");
    auto scan = literalScan("a", true);
    scan->runSynchronously(fixture.file);
    EXPECT_TRUE(scan->isComplete());
    EXPECT_EQ(scan->matchCount(), 0);
    EXPECT_DOUBLE_EQ(scan->percentScanned(), 100.0);
}

// Small windows put many window borders into a random text; mapped and pieced scans, exact and
// folded, must all agree with a naive search, each match found once.
TEST(SearchScanLiteral, WindowBordersNeitherLoseNorRepeatMatches) {
    std::mt19937 random(7);
    std::string text;
    const char alphabet[] = "abAB\n";
    for (int i = 0; i < 5000; ++i) text.push_back(alphabet[random() % 5]);
    SearchFixture fixture(text);
    for (const std::string query : {"ab", "aBa", "bbbb", "a"}) {
        for (bool caseSensitive : {true, false}) {
            std::vector<int64_t> expected = naiveFind(text, query, caseSensitive);
            for (int64_t window : {int64_t(query.size()), int64_t(7), int64_t(64), SearchScan::defaultScanWindow}) {
                auto mapped = literalScan(query, caseSensitive, window);
                mapped->runSynchronously(fixture.file);
                EXPECT_EQ(offsetsOf(allMatches(*mapped)), expected) << query << " window " << window;
                auto pieced = literalScan(query, caseSensitive, window);
                pieced->runSynchronously(fixture.everyBytes(13));
                EXPECT_EQ(offsetsOf(allMatches(*pieced)), expected) << query << " pieces, window " << window;
                EXPECT_EQ(pieced->percentScanned(), 100.0);
            }
        }
    }
}

// Runs of one letter make every window's own search disagree with the search carried over from
// the previous window until the two meet again.
TEST(SearchScanLiteral, SelfOverlappingQueriesAcrossManyWindows) {
    const std::string text = std::string(103, 'a') + "b" + std::string(50, 'a');
    SearchFixture fixture(text);
    for (const std::string query : {"aa", "aaa", "aaaaa"}) {
        for (int64_t window : {int64_t(5), int64_t(6), int64_t(7), int64_t(11)}) {
            auto scan = literalScan(query, true, window);
            scan->runSynchronously(fixture.file);
            EXPECT_EQ(offsetsOf(allMatches(*scan)), naiveFind(text, query, true)) << query << " window " << window;
        }
    }
}

TEST(SearchScanLiteral, MatchAcrossOneWindowBorderIsFoundOnce) {
    // Window of 8: "needle" spans bytes 5..10, across the border at 8.
    SearchFixture fixture("xxxxxneedlexx");
    for (const PieceSnapshot& pieces : {PieceSnapshot::ofFile(fixture.file), fixture.cutAt({7, 9})}) {
        auto scan = literalScan("needle", true, 8);
        scan->runSynchronously(pieces);
        EXPECT_EQ(offsetsOf(allMatches(*scan)), (std::vector<int64_t>{5}));
    }
}

TEST(SearchScan, DocumentsAboveFourMebibytesAreCapped) {
    struct Case {
        const char* kind;
        std::function<std::shared_ptr<SearchScan>()> make;
        bool atTheSizeToo; // four million matches through the engine take seconds: the cap is what counts
    };
    const Case cases[] = {
        {"literal", [] { return literalScan("a", true); }, true},
        {"expression read as a literal", [] { return regexScan("a"); }, false},
        {"expression run by the engine", [] { return regexScan("(?-i)a"); }, false},
    };
    for (int64_t size : {SearchScan::uncappedLength, SearchScan::uncappedLength + 1}) {
        SearchFixture fixture(std::string(std::size_t(size), 'a'));
        const bool large = size > SearchScan::uncappedLength;
        for (const Case& c : cases) {
            if (!large && !c.atTheSizeToo) continue;
            SCOPED_TRACE(std::string(c.kind) + (large ? ", above the size" : ", at the size"));
            auto scan = c.make();
            scan->runSynchronously(fixture.file);
            EXPECT_EQ(scan->matchCount(), large ? SearchScan::defaultMatchLimit : size);
            EXPECT_EQ(scan->isCapped(), large);
            EXPECT_TRUE(scan->isComplete());
            EXPECT_EQ(scan->matchOffset(SearchScan::defaultMatchLimit - 1), SearchScan::defaultMatchLimit - 1);
        }
    }
}

TEST(SearchScanReading, MatchesBeginningInARange) {
    SearchFixture fixture("ab ab ab");
    auto scan = literalScan("ab", true);
    scan->runSynchronously(fixture.file);
    EXPECT_TRUE(scan->matches({0, 0}).empty());
    EXPECT_TRUE(scan->matches({-5, 0}).empty());
    EXPECT_EQ(scan->matches({1, 4}), (std::vector<ByteRange>{{3, 5}}));
    EXPECT_EQ(allMatches(*scan), (std::vector<ByteRange>{{0, 2}, {3, 5}, {6, 8}}));
    EXPECT_EQ(scan->matchOffset(2), 6);
    EXPECT_EQ(scan->matchOffset(3), std::nullopt);
    EXPECT_EQ(scan->matchLength(0), 2);
    EXPECT_EQ(scan->longestMatchLength(), 2);
}

TEST(SearchScanRegex, ReportsByteOffsetsAndLengths) {
    struct Case {
        std::string text, pattern;
        std::vector<ByteRange> matches;
    };
    const std::vector<Case> cases = {
        // é is 2 bytes, 😀 4 bytes: offsets and lengths are bytes, not characters.
        {"a\xC3\xA9\xC3\xA9 b \xC3\xA9", "\xC3\xA9+", {{1, 5}, {8, 10}}},
        {"\xF0\x9F\x98\x80x\xF0\x9F\x98\x80", ".x.", {{0, 9}}},
        // Empty matches are dropped; anchors match at every line.
        {"abc\nabc\nxabc\n", "^abc", {{0, 3}, {4, 7}}},
        {"ab\nab\n", "b$", {{1, 2}, {4, 5}}},
        {"aaa", "x*", {}},
        {"one\ntwo\n", "^", {}},
        // An invalid byte reads as U+FFFD: its line is still searched.
        {"ab\xFF" "cd\nabcd\n", "cd", {{3, 5}, {8, 10}}},
        {"ab\xFF" "cd\n", "b.c", {{1, 4}}},
    };
    for (const Case& c : cases) {
        SearchFixture fixture(c.text);
        auto scan = regexScan(c.pattern);
        ASSERT_TRUE(scan) << c.pattern;
        scan->runSynchronously(fixture.file);
        EXPECT_EQ(allMatches(*scan), c.matches) << c.pattern;
        // The same text as pieces cut inside characters, through the piece provider.
        auto pieced = regexScan(c.pattern);
        pieced->runSynchronously(fixture.everyBytes(1));
        EXPECT_EQ(allMatches(*pieced), c.matches) << c.pattern << " over pieces";
    }
}

TEST(SearchScanRegex, OptionsAndRefusals) {
    EXPECT_FALSE(regexScan(""));
    EXPECT_FALSE(regexScan("("));
    SearchFixture fixture("Ab\nab\n");
    auto folded = regexScan("a.", SearchScan::defaultScanWindow, TextEncoding::utf8, false);
    folded->runSynchronously(fixture.file);
    EXPECT_EQ(folded->matchCount(), 2);
    auto dotAll = regexScan("b.a", SearchScan::defaultScanWindow, TextEncoding::utf8, true, true);
    dotAll->runSynchronously(fixture.file);
    EXPECT_EQ(allMatches(*dotAll), (std::vector<ByteRange>{{1, 4}}));
    EXPECT_EQ(dotAll->longestMatchLength(), 3);
}

TEST(SearchScanRegex, SingleByteEncodingsCountOneBytePerCharacter) {
    // "café €" in Windows-1252; an unassigned byte (0x81) reads as its Latin-1 character on its
    // own and changes nothing around it, in the same chunk or another.
    SearchFixture fixture("caf\xE9 \x80\nx\x81\xE9y\n");
    auto scan = regexScan("\xC3\xA9.", SearchScan::defaultScanWindow, TextEncoding::windows1252);
    scan->runSynchronously(fixture.file);
    EXPECT_EQ(allMatches(*scan), (std::vector<ByteRange>{{3, 5}, {9, 11}}));
    for (int64_t window : {SearchScan::defaultScanWindow, int64_t(8)}) {
        auto euro = regexScan("\xE2\x82\xAC", window, TextEncoding::windows1252);
        euro->runSynchronously(fixture.file);
        EXPECT_EQ(allMatches(*euro), (std::vector<ByteRange>{{5, 6}})) << window;
        auto control = regexScan("\xC2\x81", window, TextEncoding::windows1252);
        control->runSynchronously(fixture.file);
        EXPECT_EQ(allMatches(*control), (std::vector<ByteRange>{{8, 9}})) << window;
    }
}

// Small chunk windows cut the text into many line-aligned chunks and long lines into extended
// ones; pieces put added bytes in the middle. None of it may change the matches.
TEST(SearchScanRegex, ChunksAndPiecesDoNotChangeMatches) {
    std::mt19937 random(11);
    std::string text;
    const char* words[] = {"req=0badcafe ", "ab@cd.com ", "\xC3\xA9t\xC3\xA9 ", "XYZ42 ", "\n", "\xFF ", "x"};
    for (int i = 0; i < 3000; ++i) text += words[random() % 7];
    text += std::string(300, 'q') + "XYZ99"; // a long last line without LF
    SearchFixture fixture(text);
    for (const std::string pattern : {"req=[0-9a-f]{8}", "\\b\\w+@\\w+\\.com\\b", "[A-Z]{3}[0-9]{2}", "^\\S+", "t.\\s",
                                      "(?<=@)cd", "\\w+$", "XYZ\\d+", "\\bab@c\\w", "[0-9a-f]{4}cafe",
                                      // matches that cross lines, and so chunk ends
                                      "X[^q]*q", "com\\s+\\S", "(?s)Z4.{1,40}XYZ", "\\n\\n"}) {
        auto reference = regexScan(pattern);
        reference->runSynchronously(fixture.file);
        ASSERT_GT(reference->matchCount(), 0) << pattern;
        // The same pattern where the prefilter cannot look inside: inline options defeat it.
        auto unfiltered = regexScan("(?-i)" + pattern);
        unfiltered->runSynchronously(fixture.file);
        EXPECT_EQ(allMatches(*unfiltered), allMatches(*reference)) << pattern;
        for (int64_t window : {int64_t(1), int64_t(50), int64_t(4096)}) {
            auto chunked = regexScan(pattern, window);
            chunked->runSynchronously(fixture.file);
            EXPECT_EQ(allMatches(*chunked), allMatches(*reference)) << pattern << " window " << window;
            auto pieced = regexScan(pattern, window);
            pieced->runSynchronously(fixture.everyBytes(97));
            EXPECT_EQ(allMatches(*pieced), allMatches(*reference)) << pattern << " pieces, window " << window;
        }
    }
}

// A match that crosses a line break at the edge of a 4 MiB chunk is found whole, as one search
// over the document finds it.
TEST(SearchScanRegex, MatchAcrossAChunkEdgeIsFoundWhole) {
    std::string text;
    while (text.size() < 9'500'000) text += std::string(99, 'a') + "\n";
    const int64_t edge = SearchScan::regexChunkLength;
    text[std::size_t(edge - 50)] = 'x';
    text[std::size_t(edge + 30)] = 'y';
    SearchFixture fixture(text);
    auto scan = regexScan("x[^y]*y");
    scan->runSynchronously(fixture.file);
    EXPECT_EQ(allMatches(*scan), (std::vector<ByteRange>{{edge - 50, edge + 31}}));
}

// Random patterns over a small alphabet: the shortcuts that skip text (a required literal, a
// leading run of ASCII classes) must find exactly what the engine finds without them.
TEST(SearchScanRegex, ShortcutsFindWhatTheEngineFinds) {
    std::mt19937 random(3);
    std::string text;
    const char* pieces[] = {"ab", "c", "=", "1", "22", " ", "\n", "x\xC3\xA9", "\xFF", "req=", "A"};
    for (int i = 0; i < 1500; ++i) text += pieces[random() % 11];
    SearchFixture fixture(text);
    const char* atoms[] = {"ab", "=", "c", "[a-c]", "[0-9]", "\\d", "\\w", ".", "(?:ab|c)", "\\b", "^", "$",
                           "(?<=a)", "(?=b)", "req=", "A", " ", "\\.", "[=x]"};
    const char* quantifiers[] = {"", "", "", "+", "*", "?", "{2}", "{1,3}"};
    // Leading runs of three or more classes followed by more pattern, then random patterns.
    std::vector<std::string> patterns = {"req=\\d+", "ab=\\w*", "c=1?2", "^req=", "\\bab=.", "[a-c]{3}\\b"};
    for (int round = 0; round < 300; ++round) {
        std::string pattern;
        int count = 1 + int(random() % 4);
        for (int i = 0; i < count; ++i) pattern += std::string(atoms[random() % 19]) + quantifiers[random() % 8];
        patterns.push_back(pattern);
    }
    int compiled = 0;
    for (const std::string& pattern : patterns) {
        auto fast = regexScan(pattern);
        auto plain = regexScan("(?-i)" + pattern);
        if (!fast || !plain) continue;
        ++compiled;
        fast->runSynchronously(fixture.file);
        plain->runSynchronously(fixture.file);
        EXPECT_EQ(allMatches(*fast), allMatches(*plain)) << pattern;
    }
    EXPECT_GT(compiled, 200);
}

// When the engine gives up inside a chunk the scan fails with a reason; it never completes as if
// the rest of the chunk held no match.
TEST(SearchScanRegex, EngineFailureEndsTheScanAsFailed) {
    std::string pairs;
    for (int i = 0; i < 1'000'000; ++i) pairs += "ab";
    const std::string stackSentence =
        "The pattern needs more backtracking than the regular-expression engine allows on this text.";
    struct Case {
        std::string pattern, text;
    } cases[] = {
        {"(a|b)+c", pairs + "c\nabc\n"},
        {"(?:a|b)+", std::string(1'000'000, 'a') + "\n"},
        {"(a|b)+\\s", "abc\n" + pairs + "\n"}, // one search over the whole document
    };
    for (const Case& c : cases) {
        SearchFixture fixture(c.text);
        auto scan = regexScan(c.pattern);
        scan->runSynchronously(fixture.file);
        EXPECT_TRUE(scan->isComplete()) << c.pattern;
        EXPECT_EQ(scan->failureReason(), stackSentence) << c.pattern;
    }
    SearchFixture fine("abc\n");
    auto scan = regexScan("(a|b)+c");
    scan->runSynchronously(fine.file);
    EXPECT_EQ(scan->failureReason(), std::nullopt);
    EXPECT_EQ(scan->matchCount(), 1);
}

// Patterns whose backtracking grows without end on these texts fail once they pass the time
// limit (lowered here to a few milliseconds), in line-aligned chunks and in one whole search.
TEST(SearchScanRegex, RunawayPatternsFailPastTheTimeLimit) {
    testing::LoweredRegexLimit limit;
    struct Case {
        std::string pattern, text;
    } cases[] = {
        {"(a+)+$", std::string(5'000, 'a') + "b\n"},
        {"(x+x+)+y", std::string(5'000, 'x')},
        {"(.*)(.*)\\2\\1!", "!" + std::string(1'000, 'q') + "\n"}, // after the match "!"
        {"((a{1000}){1000}){1000}", std::string(1'000'000, 'a')},
        {"(x+x+)+[y\\n]", std::string(5'000, 'x')},
    };
    for (const Case& c : cases) {
        SearchFixture fixture(c.text);
        auto scan = regexScan(c.pattern);
        scan->runSynchronously(fixture.file);
        EXPECT_TRUE(scan->isComplete()) << c.pattern;
        EXPECT_EQ(scan->failureReason(), "The pattern took too long to match and was stopped; a simpler pattern may work.")
            << c.pattern;
    }
}

// A store whose bytes can no longer be read back (a failed spill-file read).
class UnreadableStore final : public AddedByteStore {
public:
    int64_t count() const override { return 1 << 20; }
    ByteRange append(ByteView) override { return {}; }
    Bytes bytes(ByteRange) const override { throw AddedBytesReadError("unreadable"); }
};

TEST(SearchScanBackground, UnreadableAddedBytesEndTheScanWithoutACrash) {
    Dispatch::RunLoop loop;
    Dispatch::setMainQueueDriver(&loop);
    SearchFixture fixture(std::string(100, 'x') + "\nhit\n");
    std::vector<PieceTable::Piece> pieces = {{PieceTable::Piece::Source::original(), 0, 105},
                                       {PieceTable::Piece::Source::added(), 0, 10}};
    PieceSnapshot snapshot(pieces, fixture.file, std::make_shared<UnreadableStore>(), {});
    for (auto scan : {literalScan("hit", true, 16), regexScan("hit", 16)}) {
        scan->start(snapshot, [] {});
        ASSERT_TRUE(loop.runUntil([&] { return scan->isComplete(); }, std::chrono::seconds(10)));
        EXPECT_TRUE(scan->readFailed());
    }
    Dispatch::setMainQueueDriver(nullptr);
}

TEST(SearchScanBackground, PublishesOnTheMainQueueAndCompletes) {
    Dispatch::RunLoop loop;
    Dispatch::setMainQueueDriver(&loop);
    SearchFixture fixture(std::string(1000, 'x') + "hit\nhit\n");
    int progressCalls = 0;
    auto scan = regexScan("hit");
    scan->start(fixture.file, [&] { ++progressCalls; });
    EXPECT_TRUE(loop.runUntil([&] { return scan->isComplete() && progressCalls > 0; }, std::chrono::seconds(10)));
    loop.drain();
    EXPECT_EQ(scan->matchCount(), 2);
    EXPECT_GE(progressCalls, 1);
    Dispatch::setMainQueueDriver(nullptr);
}

// Chunks of one line each: the first batches publish their matches, then a runaway pattern
// hangs inside the engine until stop() is seen by its match callback.
TEST(SearchScanBackground, StoppedScanKeepsWhatItPublished) {
    Dispatch::RunLoop loop;
    Dispatch::setMainQueueDriver(&loop);
    std::string text;
    const int earlyLines = 40;
    for (int i = 0; i < earlyLines; ++i) text += "b\n";
    text += std::string(64, 'a') + "\n";
    SearchFixture fixture(text);
    auto scan = regexScan("^(a+)+b|b", 2);
    scan->start(fixture.file, [] {}); // each publication wakes the loop
    ASSERT_TRUE(loop.runUntil([&] { return scan->matchCount() > 0; }, std::chrono::seconds(10)));
    scan->stop();
    ASSERT_TRUE(loop.runUntil([&] { return scan->isComplete(); }, std::chrono::seconds(10)));
    int64_t kept = scan->matchCount();
    EXPECT_GT(kept, 0);
    EXPECT_LE(kept, earlyLines);
    EXPECT_EQ(offsetsOf(allMatches(*scan)).front(), 0);
    Dispatch::setMainQueueDriver(nullptr);
}

TEST(SearchScanBackground, StopInterruptsARunawayPattern) {
    Dispatch::RunLoop loop;
    Dispatch::setMainQueueDriver(&loop);
    SearchFixture fixture(std::string(64, 'a') + "\n");
    auto scan = regexScan("^(a+)+b");
    const int64_t checks = RegexWatch::checksMade();
    scan->start(fixture.file, [] {});
    // Stopped while the engine is inside the pattern, not before it began. The engine posts
    // nothing meanwhile, so this waits on its own rather than on the loop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (RegexWatch::checksMade() == checks && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_GT(RegexWatch::checksMade(), checks);
    EXPECT_FALSE(scan->isComplete());
    scan->stop();
    EXPECT_TRUE(loop.runUntil([&] { return scan->isComplete(); }, std::chrono::seconds(10)));
    EXPECT_EQ(scan->matchCount(), 0);
    Dispatch::setMainQueueDriver(nullptr);
}

// A followed log: another thread appends while each search runs, in pieces that end anywhere
// (inside a match too). Each search goes on from the one before over the grown file, some after
// it finished and some stopped part-way, and the last one holds what a search of the whole
// grown file finds.
TEST(SearchScanGrowth, GoingOnOverAppendedBytesFindsWhatASearchOfTheGrownFileFinds) {
    struct Case {
        const char* name;
        std::function<std::shared_ptr<SearchScan>()> make;
    };
    const Case cases[] = {
        {"literal", [] { return literalScan("needle", true, 4096); }},
        {"literal, case folded", [] { return literalScan("NeEdLe", false, 4096); }},
        {"regular expression", [] { return regexScan("ne+dle\\d*", 4096); }},
    };
    std::string appended = "dle2\n";
    for (int line = 3; line < 4000; ++line)
        appended += (line % 7 == 0 ? "needle" : "other ") + std::to_string(line) + "\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir folder;
        // The first file ends inside a match, and so does the first append.
        const std::string path = folder.write("log", "start needle1\nnee");
        std::atomic<bool> done = false;
        std::thread writer([&] {
            std::ofstream out(path, std::ios::binary | std::ios::app);
            for (std::size_t at = 0; at < appended.size();) {
                const std::size_t piece = 1 + (at * 7919) % 61;
                out << appended.substr(at, piece) << std::flush;
                at += piece;
                std::this_thread::sleep_for(std::chrono::microseconds(100)); // the writer's pace
            }
            done = true;
        });
        auto waitForEnd = [](const SearchScan& scan) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!scan.isComplete() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
            return scan.isComplete();
        };
        std::shared_ptr<const MappedFile> file = MappedFile::open(path);
        std::shared_ptr<SearchScan> scan = c.make();
        scan->start(file, nullptr);
        int continued = 0;
        for (bool last = false; !last;) {
            last = done.load();
            std::shared_ptr<const MappedFile> grown = MappedFile::open(path);
            if (grown->size() == file->size()) continue;
            if (continued % 2 == 0)
                ASSERT_TRUE(waitForEnd(*scan));
            else
                scan->stop();
            std::shared_ptr<SearchScan> next = SearchScan::continuing(*scan);
            ASSERT_TRUE(next);
            next->start(grown, nullptr);
            scan = std::move(next);
            file = std::move(grown);
            ++continued;
            last = false; // once more: the file may have grown since
        }
        writer.join();
        ASSERT_TRUE(waitForEnd(*scan));
        EXPECT_GT(continued, 3);
        ASSERT_EQ(file->size(), int64_t(appended.size()) + 17);
        std::shared_ptr<SearchScan> fresh = c.make();
        fresh->runSynchronously(file);
        EXPECT_EQ(allMatches(*scan), allMatches(*fresh));
        EXPECT_EQ(scan->matchCount(), 1 + 1 + 3999 / 7);
        EXPECT_EQ(scan->percentScanned(), 100.0);
    }
}

// An expression that may match across lines can look past the old end from any earlier place:
// it is searched again as a whole.
TEST(SearchScanGrowth, AnExpressionThatCrossesLinesDoesNotGoOn) {
    SearchFixture fixture("needle\n1 needle");
    for (const char* pattern : {"needle\\s+\\d", "needle(?=[\\s\\S]*end)", "needle\\Z"}) {
        auto scan = regexScan(pattern);
        scan->runSynchronously(fixture.file);
        EXPECT_FALSE(SearchScan::continuing(*scan)) << pattern;
    }
}

} // namespace
} // namespace quorvex
