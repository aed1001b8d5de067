#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

#include <unicode/uversion.h>

#include "Platform/ByteRange.hpp"

U_NAMESPACE_BEGIN
class RegexMatcher;
U_NAMESPACE_END

// The steps that cut a text into windows for the regular-expression engine, shared by the search
// scan and the rewriter: grow a window to a line break, narrow it to the lines around the hits of
// a literal every match holds, and bound the matcher so that a window matches as the whole text.
namespace quorvex::RegexWindow {

// The end of a window of at least `window` bytes from position, moved to just after its last
// line feed and doubled while it holds none; the rest of the text once it reaches the end.
// Absent when it would grow to `longest` bytes without a line feed. lastLineFeed(from, to)
// answers the offset of the last LF in [from, to), or -1.
template <class LastLineFeed>
std::optional<int64_t> lineAlignedEnd(int64_t length, int64_t position, int64_t window, LastLineFeed&& lastLineFeed,
                                      int64_t longest = std::numeric_limits<int64_t>::max()) {
    window = std::max<int64_t>(window, 1);
    if (position + window >= length) return length;
    int64_t end = position + window;
    int64_t searchedTo = position; // [position, searchedTo) holds no LF
    for (;;) {
        const int64_t lineFeed = lastLineFeed(searchedTo, end);
        if (lineFeed >= 0) return lineFeed + 1;
        if (end >= length) return length;
        if (end - position >= longest) return std::nullopt;
        searchedTo = end;
        end = std::min(end + std::max(end - position, window), length);
    }
}

// The line holding a hit in bytes, searched from `from`: from just after the last LF before the
// hit (at least from) to just after the next LF (or the end of bytes).
ByteRange lineAround(ByteView bytes, std::size_t from, std::size_t hit);

// Region bounds that stay see-through: lookaround and \b see past them, ^ and $ do not match at
// them, so a region matches as the whole text would.
void useSeeThroughBounds(icu::RegexMatcher& matcher);

} // namespace quorvex::RegexWindow
