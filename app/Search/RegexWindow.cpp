/*
 * Finds the line around a hit by looking for line feeds in a view's bytes, reading on through the
 * text when the view ends mid-line.
 */
#include "Search/RegexWindow.hpp"

#include <cstring>

#include <unicode/regex.h>

namespace quorvex::RegexWindow {

ByteRange lineAround(ByteView bytes, std::size_t from, std::size_t hit) {
    const uint8_t* base = bytes.data();
    // Only [from, hit) is searched backwards, so an LF at the hit ends its own line: in "a\nbc\n"
    // from 0, hit 2 gives [2, 5) and hit 1 gives [0, 2).
    const void* before = hit > from ? ::memrchr(base + from, '\n', hit - from) : nullptr;
    const std::size_t start = before ? std::size_t(static_cast<const uint8_t*>(before) - base) + 1 : from;
    const void* after = std::memchr(base + hit, '\n', bytes.size() - hit);
    const std::size_t end = after ? std::size_t(static_cast<const uint8_t*>(after) - base) + 1 : bytes.size();
    return {int64_t(start), int64_t(end)};
}

std::optional<ByteRange> lineAround(const SegmentedText& text, ByteView bytes, int64_t base, int64_t hit,
                                    ByteRange range, int64_t stretch) {
    const ByteRange inView = lineAround(bytes, 0, std::size_t(hit - base));
    ByteRange line{base + inView.lowerBound, base + inView.upperBound};
    // An end at the view's border is ambiguous; the last byte tells a finished line from one cut
    // short.
    const bool endsWithLineFeed = inView.upperBound > 0 && bytes[std::size_t(inView.upperBound - 1)] == '\n';
    while (!endsWithLineFeed && line.upperBound < range.upperBound) {
        // At least one byte is asked for, so a stretch of 0 still advances.
        const std::optional<ByteView> next =
            text.view(line.upperBound, std::min(line.upperBound + std::max<int64_t>(stretch, 1), range.upperBound));
        if (!next) return std::nullopt;
        const void* lineFeed = std::memchr(next->data(), '\n', next->size());
        line.upperBound += lineFeed ? static_cast<const uint8_t*>(lineFeed) - next->data() + 1 : int64_t(next->size());
        if (lineFeed) break;
    }
    return line;
}

void useSeeThroughBounds(icu::RegexMatcher& matcher) {
    matcher.useTransparentBounds(true);
    matcher.useAnchoringBounds(false);
}

} // namespace quorvex::RegexWindow
