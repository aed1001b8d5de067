/*
 * Checks that a document can be streamed to a file window by window, either transcoded to UTF-8 or
 * reduced to the lines a predicate accepts. Both halves build a document, run a StreamedRewriter
 * call with a chosen window length, then read the output file back and compare bytes. Windows of a
 * byte or two force cuts inside lines, so a result that changed with the window size would show up
 * here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Document/DocumentFixture.hpp"
#include "Engine/StreamedRewriter.hpp"

namespace quorvex::testing {
namespace {

class TranscodingTest : public DocumentFixture {
protected:
    // Calls the streaming step directly instead of the save function, so the caller picks the
    // window; the token is never cancelled. Without a progress vector the reported fractions are
    // dropped.
    std::string transcode(const EditedDocument& document, TextEncoding encoding, int64_t window,
                          std::vector<double>* progress = nullptr) {
        const std::string output = dir.file("out.txt");
        CancelToken token;
        const PieceSnapshot snapshot = document.snapshot();
        auto result = FileWriter::performWrite(output, [&](int descriptor) {
            return StreamedRewriter::streamTranscoding(descriptor, snapshot, encoding, token, window,
                                                       [&](double f) { if (progress) progress->push_back(f); });
        });
        // EXPECT rather than ASSERT, because an ASSERT macro returns without a value and cannot be
        // used in a function that returns a string.
        EXPECT_TRUE(result);
        return TempDir::read(output);
    }
};

TEST_F(TranscodingTest, tables) {
    struct Row {
        TextEncoding encoding;
        std::string input;
        std::string expected;
    } rows[] = {
        {TextEncoding::windows1252, "\x80", "\xE2\x82\xAC"},                 // euro sign
        {TextEncoding::windows1252, "caf\xE9 \x93q\x94", "caf\xC3\xA9 \xE2\x80\x9Cq\xE2\x80\x9D"},
        {TextEncoding::windows1252, "\x81\x8D\x8F\x90\x9D", "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"}, // unassigned as Latin-1
        {TextEncoding::latin1, "\xE9\x80\xFF", "\xC3\xA9\xC2\x80\xC3\xBF"},
        {TextEncoding::latin1, "plain ASCII text\n", "plain ASCII text\n"},
        {TextEncoding::utf8, "d\xC3\xA9j\xE0 \xFF", "d\xC3\xA9j\xE0 \xFF"},   // bytes as they are
    };
    for (const Row& row : rows) {
        auto document = makeDocument(row.input);
        // A window counts input bytes: at 1 each byte is converted alone, though "\x80" still
        // yields three output bytes.
        for (int64_t window : {1, 3, 4096}) {
            EXPECT_EQ(transcode(*document, row.encoding, window), row.expected) << row.input << " window " << window;
        }
    }
}

// Progress follows input bytes, not output bytes. The edit swaps one byte for one, so the document
// stays 6 bytes long: a window of 4 reports 4/6, and the remaining 2 bytes bring it to 1.0, while
// the output is 10 bytes.
TEST_F(TranscodingTest, editedDocumentAndProgressPerWindow) {
    auto document = makeDocument("abc\xE9\xE9\xE9");
    document->replace({3, 4}, byteView("\x80"), std::nullopt); // the first é becomes a euro sign
    std::vector<double> progress;
    EXPECT_EQ(transcode(*document, TextEncoding::windows1252, 4, &progress), "abc\xE2\x82\xAC\xC3\xA9\xC3\xA9");
    EXPECT_EQ(progress, (std::vector<double>{4.0 / 6.0, 1.0}));
}

TEST_F(TranscodingTest, emptyDocumentSucceedsWithoutProgress) {
    std::vector<double> progress;
    EXPECT_EQ(transcode(*makeDocument("", "empty.txt"), TextEncoding::windows1252, 4096, &progress), "");
    EXPECT_TRUE(progress.empty());
}

TEST_F(TranscodingTest, cancelledBeforeTheFirstWindow) {
    auto document = makeDocument("\xE9");
    const std::string output = dir.write("out.txt", "kept");
    CancelToken token;
    token.cancel();
    auto result = StreamedRewriter::saveTranscodedSynchronously(*document, TextEncoding::latin1, output, token);
    // ASSERT stops the test here on an unexpected success, since the next line reads the error.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().description(), "Save was cancelled.");
    // A cancelled save leaves the earlier contents of the destination in place.
    EXPECT_EQ(TempDir::read(output), "kept");
}

class LineFilterTest : public DocumentFixture {};

TEST_F(LineFilterTest, keepsAcceptedLinesWithTheirEndingsAtEveryWindowSize) {
    // Five lines ending in CR LF, LF, LF, CR CR LF and nothing; the first, third and fifth are
    // accepted, hence the count of 3.
    const std::string input = "abc\r\nx\nabc\nabc\r\r\nabc";
    std::vector<std::string> seen;
    auto document = makeDocument(input);
    for (int64_t window : {1, 2, 5, 4096}) {
        // The predicate appends on every call, so the list must start empty for each window size.
        seen.clear();
        const std::string output = dir.file("kept.txt");
        CancelToken token;
        auto result = StreamedRewriter::saveFilteredLinesSynchronously(*document, [&](std::string_view line) {
            seen.emplace_back(line);
            return line == "abc";
        }, output, token, window);
        ASSERT_TRUE(result.succeeded());
        EXPECT_EQ(result.count, 3) << window;
        // CR LF kept; "abc\r\r" is not "abc" (only one CR is dropped); the last line gets no LF.
        EXPECT_EQ(TempDir::read(output), "abc\r\nabc\nabc") << window;
        EXPECT_EQ(seen, (std::vector<std::string>{"abc", "x", "abc", "abc\r", "abc"})) << window;
    }
}

// The predicate sees U+FFFD in place of the stray 0xE9, yet the kept line is written with its
// original byte.
TEST_F(LineFilterTest, invalidUtf8ReachesThePredicateRepairedAndIsWrittenAsItWas) {
    auto document = makeDocument("caf\xE9\nok\n");
    const std::string output = dir.file("kept.txt");
    CancelToken token;
    auto result = StreamedRewriter::saveFilteredLinesSynchronously(*document, [](std::string_view line) {
        return line == "caf\xEF\xBF\xBD";
    }, output, token, 4096);
    EXPECT_EQ(result.count, 1);
    EXPECT_EQ(TempDir::read(output), "caf\xE9\n");
}

TEST_F(LineFilterTest, emptyDocumentKeepsNothing) {
    const std::string output = dir.file("kept.txt");
    CancelToken token;
    // The predicate accepts everything, so a count of 0 means that no line was offered, not even
    // an empty one.
    auto result = StreamedRewriter::saveFilteredLinesSynchronously(*makeDocument("", "empty.txt"), [](std::string_view) { return true; },
                                                      output, token, 4096);
    EXPECT_TRUE(result.succeeded());
    EXPECT_EQ(result.count, 0);
    EXPECT_EQ(TempDir::read(output), "");
}

// Results are offsets in the document, not lengths, and each call starts where the previous one
// ended: 10 + 1 = 11, then 2 more for "b\n" and 3 for "cc\n".
TEST_F(LineFilterTest, lineAlignedWindowsGrowUntilALineFits) {
    auto document = makeDocument(std::string(10, 'a') + "\nb\ncc\n");
    const PieceSnapshot snapshot = document->snapshot();
    EXPECT_EQ(StreamedRewriter::lineAlignedWindowEnd(snapshot, 0, 3), 11);  // 3, 6, 12 bytes: cut after the LF
    EXPECT_EQ(StreamedRewriter::lineAlignedWindowEnd(snapshot, 11, 4), 13); // "b\ncc" cut after "b\n"
    EXPECT_EQ(StreamedRewriter::lineAlignedWindowEnd(snapshot, 13, 4), 16); // reaches the end: taken whole
}

} // namespace
} // namespace quorvex::testing
