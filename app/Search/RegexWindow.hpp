#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

#include <unicode/uversion.h>

#include "Platform/ByteRange.hpp"
#include "Search/SegmentedText.hpp"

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

// Hands take(bytes, base, hit) each hit that find(bytes) answers in range of text, where bytes are
// the text's bytes from base on and hit lies among them; take answers where to search next (at
// least one past the hit), or -1 to stop. The text is viewed `stretch` bytes (and `overlap` more,
// so a hit across a view's end is seen whole) at a time: a text read from a file then never holds
// more. Answers false when a read came up short.
template <class Find, class Take>
bool forEachHit(const SegmentedText& text, ByteRange range, int64_t stretch, int64_t overlap, Find&& find,
                Take&& take) {
    stretch = std::max<int64_t>(stretch, 1);
    overlap = std::max<int64_t>(overlap, 0);
    int64_t from = range.lowerBound;
    int64_t viewEnd = from;
    while (from < range.upperBound) {
        if (from >= viewEnd - overlap && viewEnd < range.upperBound)
            viewEnd = std::min(from + stretch + overlap, range.upperBound);
        const std::optional<ByteView> bytes = text.view(from, viewEnd);
        if (!bytes) return false;
        const std::optional<std::size_t> hit = find(*bytes);
        if (!hit) {
            if (viewEnd >= range.upperBound) return true;
            from = std::max(from, viewEnd - overlap);
            viewEnd = from; // the next view starts here
            continue;
        }
        const int64_t next = take(*bytes, from, from + int64_t(*hit));
        if (next < 0) return true;
        from = next;
    }
    return true;
}

// The line holding hit, found from bytes (the text's bytes from base on, holding hit): from just
// after the last LF before the hit (at least base) to just after the next LF (or the end of
// range), followed through further views of the text when it runs past bytes. Absent when a read
// came up short.
std::optional<ByteRange> lineAround(const SegmentedText& text, ByteView bytes, int64_t base, int64_t hit,
                                    ByteRange range, int64_t stretch);

// Region bounds that stay see-through: lookaround and \b see past them, ^ and $ do not match at
// them, so a region matches as the whole text would.
void useSeeThroughBounds(icu::RegexMatcher& matcher);

} // namespace quorvex::RegexWindow
