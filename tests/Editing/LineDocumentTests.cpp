#include <gtest/gtest.h>

#include "Editing/LineDocument.hpp"

using namespace quorvex;

namespace {

struct SplitCase {
    std::string bytes;
    std::vector<std::string> lines;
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

TEST(LineDocument, JoinsWithItsNewlineAndRoundTripsBytesItCouldSplit) {
    LineDocument crlf(byteView("a\r\nb"), toBytes("\r\n"));
    EXPECT_EQ(crlf.bytes(crlf.lines), toBytes("a\r\nb"));

    LineDocument ended(byteView("x\n"), toBytes("\n"));
    EXPECT_EQ(ended.bytes(LineList{"a", "b"}), toBytes("a\nb\n"));
    EXPECT_EQ(ended.bytes(LineList{}), Bytes{});
}

TEST(LineDocument, KeepsInvalidUtf8OfALineByteForByte) {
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
    EXPECT_EQ(joined, toBytes("s\n" + big + "\nt\n"));
    EXPECT_GT(pieces, 1u);
    EXPECT_LE(largest, big.size());
}
