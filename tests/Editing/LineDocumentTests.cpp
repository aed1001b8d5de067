/*
 * Checks how bytes are cut into lines and joined again. A document holds its lines and whether the
 * text ended with a newline; bytes and write use that flag and the document's newline to join
 * whatever list they are given. The tests cover the splitting rules, agreement between threaded
 * and serial splitting, invalid UTF-8, and the size of the pieces written.
 */
#include <gtest/gtest.h>

#include "Editing/LineDocument.hpp"

#include <random>

using namespace quorvex;

namespace {

struct SplitCase {
    std::string bytes;
    std::vector<std::string> lines;
    // Tells "a\n" from "a", which both give the single line "a": a final line feed ends a line and
    // does not start an empty one.
    bool endedWithNewline;
    CarriageReturns carriageReturns = CarriageReturns::dropBeforeLineFeed;
};

} // namespace

TEST(LineDocument, SplitsAtLineFeedsAndDropsOneCarriageReturnBeforeThem) {
    const SplitCase cases[] = {
        {"", {}, false},
        {"a\r\nb", {"a", "b"}, false},
        {"a\n", {"a"}, true},
        {"\n", {""}, true},
        {"a\n\n", {"a", ""}, true},
        {"a\r", {"a\r"}, false},
        {"a\r\r\n", {"a\r"}, true},
        {"\r\n\r\n", {"", ""}, true},
        {"a\r\nb\r\n", {"a\r", "b\r"}, true, CarriageReturns::keep},
    };
    for (const auto& c : cases) {
        LineDocument document(byteView(c.bytes), toBytes("\n"), c.carriageReturns);
        EXPECT_EQ(document.lines.strings(), c.lines) << c.bytes;
        EXPECT_EQ(document.endedWithNewline, c.endedWithNewline) << c.bytes;
    }
}

// Texts of many megabytes are cut on several threads; the lines must be those one thread finds,
// also where a line is longer than a thread's share, or CRs and empty lines meet the cuts.
TEST(LineDocument, LargeTextsSplitAsOneThreadSplitsThem) {
    std::mt19937 random(11);
    std::string text;
    while (text.size() < (10 << 20)) {
        switch (random() % 6) {
        case 0: text += "\n"; break;
        case 1: text += "\r\n"; break;
        case 2: text += std::string(random() % 300, 'a') + "\r\r\n"; break;
        default: text += std::string(random() % 200, 'b') + "\n"; break;
        }
        // A step adds at most 302 bytes, so the size cannot jump over this window of 399. The 6
        // MiB line then takes the text past 10 MiB and ends the loop, so it is the last line.
        if (text.size() > (5 << 20) && text.size() < (5 << 20) + 400) text += std::string(6 << 20, 'L') + "\n";
    }
    // The three texts end in a line feed, in a CR without one, and in the long line left
    // unterminated.
    for (const std::string& bytes : {text, text + "tail without LF\r", text.substr(0, text.size() - 1)}) {
        for (auto carriageReturns : {CarriageReturns::dropBeforeLineFeed, CarriageReturns::keep}) {
            // A release callback keeps the split on the calling thread.
            const auto serial = LineDocument::viewing(byteView(bytes), nullptr, toBytes("\n"), carriageReturns,
                                                      [](std::string_view) {});
            const auto parallel = LineDocument::viewing(byteView(bytes), nullptr, toBytes("\n"), carriageReturns);
            ASSERT_GT(serial.lines.size(), 50000u);
            EXPECT_TRUE(parallel.lines == serial.lines);
            EXPECT_EQ(parallel.endedWithNewline, serial.endedWithNewline);
            EXPECT_EQ(parallel.endedWithNewline, bytes.back() == '\n');
            // Only kept CRs allow this comparison; dropped ones are not written back when joining
            // with "\n".
            if (carriageReturns == CarriageReturns::keep) {
                EXPECT_TRUE(parallel.bytes(parallel.lines) == toBytes(bytes));
            }
        }
    }
}

TEST(LineDocument, JoinsWithItsNewlineAndRoundTripsBytesItCouldSplit) {
    LineDocument crlf(byteView("a\r\nb"), toBytes("\r\n"));
    EXPECT_EQ(crlf.bytes(crlf.lines), toBytes("a\r\nb"));

    LineDocument ended(byteView("x\n"), toBytes("\n"));
    EXPECT_EQ(ended.bytes(LineList{"a", "b"}), toBytes("a\nb\n"));
    // An empty list writes nothing, even though the text ended with a newline; a lone "\n" would
    // read back as one empty line.
    EXPECT_EQ(ended.bytes(LineList{}), Bytes{});
}

TEST(LineDocument, KeepsInvalidUtf8OfALineByteForByte) {
    // The second line ends in a lead byte with nothing to follow it, which must not swallow the
    // line feed.
    const std::string bytes = "ok\n\xE9t\xC3\n\xFF\xFE";
    LineDocument document(byteView(bytes), toBytes("\n"));
    ASSERT_EQ(document.lines.size(), 3u);
    EXPECT_EQ(document.lines[1], "\xE9t\xC3");
    EXPECT_EQ(document.bytes(document.lines), toBytes(bytes));
}

TEST(LineDocument, WritesLargeResultsInBoundedPieces) {
    std::string big(3 << 20, 'x');
    LineDocument document(byteView("a\n"), toBytes("\n"));
    LineList lines{"s", big, "t"};
    std::size_t pieces = 0, largest = 0;
    Bytes joined;
    document.write(lines, [&](ByteView piece) {
        ++pieces;
        largest = std::max(largest, piece.size());
        joined.insert(joined.end(), piece.begin(), piece.end());
    });
    // The pieces must arrive in order, since they are simply appended.
    EXPECT_EQ(joined, toBytes("s\n" + big + "\nt\n"));
    EXPECT_GT(pieces, 1u);
    // The whole output is five bytes longer than the big line, so writing it in one piece would
    // break both this bound and the count above.
    EXPECT_LE(largest, big.size());
}
