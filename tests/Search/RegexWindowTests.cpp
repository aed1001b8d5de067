#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "Search/RegexWindow.hpp"

using namespace quorvex;

namespace {

std::optional<int64_t> windowEnd(const std::string& text, int64_t position, int64_t window, int64_t longest) {
    auto lastLineFeed = [&](int64_t from, int64_t to) -> int64_t {
        const std::size_t found = text.substr(0, std::size_t(to)).rfind('\n');
        return found == std::string::npos || int64_t(found) < from ? -1 : int64_t(found);
    };
    return RegexWindow::lineAlignedEnd(int64_t(text.size()), position, window, lastLineFeed, longest);
}

} // namespace

TEST(RegexWindow, WindowsEndAfterALineFeedAndGiveUpOnLinesTooLongToCut) {
    const std::string text = "ab\ncdefgh\nij\n" + std::string(40, 'x') + "\nend";
    struct Case {
        int64_t position, window, longest;
        std::optional<int64_t> end;
    } cases[] = {
        {0, 4, 1000, 3},             // cut after the first LF
        {3, 2, 1000, 10},            // grown until it holds an LF
        {13, 4, 1000, 54},           // a long line: doubled until its LF
        {13, 4, 16, std::nullopt},   // ... unless that would pass the longest uncut window
        {54, 100, 16, 57},           // reaching the end takes the rest
        {0, 0, 1000, 3},             // a window of at least one byte
    };
    for (const Case& c : cases) {
        EXPECT_EQ(windowEnd(text, c.position, c.window, c.longest), c.end) << c.position << " window " << c.window;
    }
}

TEST(RegexWindow, TheLineAroundAHitStaysWithinTheSearchedPart) {
    const std::string text = "one\ntwo hit\nthree";
    const ByteView bytes = byteView(text);
    EXPECT_EQ(RegexWindow::lineAround(bytes, 0, 8), (ByteRange{4, 12}));
    EXPECT_EQ(RegexWindow::lineAround(bytes, 6, 8), (ByteRange{6, 12}));   // not before `from`
    EXPECT_EQ(RegexWindow::lineAround(bytes, 12, 14), (ByteRange{12, 17})); // the last line runs to the end
}
