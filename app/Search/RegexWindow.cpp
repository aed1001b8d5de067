#include "Search/RegexWindow.hpp"

#include <cstring>

#include <unicode/regex.h>

namespace quorvex::RegexWindow {

ByteRange lineAround(ByteView bytes, std::size_t from, std::size_t hit) {
    const uint8_t* base = bytes.data();
    const void* before = hit > from ? ::memrchr(base + from, '\n', hit - from) : nullptr;
    const std::size_t start = before ? std::size_t(static_cast<const uint8_t*>(before) - base) + 1 : from;
    const void* after = std::memchr(base + hit, '\n', bytes.size() - hit);
    const std::size_t end = after ? std::size_t(static_cast<const uint8_t*>(after) - base) + 1 : bytes.size();
    return {int64_t(start), int64_t(end)};
}

void useSeeThroughBounds(icu::RegexMatcher& matcher) {
    matcher.useTransparentBounds(true);
    matcher.useAnchoringBounds(false);
}

} // namespace quorvex::RegexWindow
