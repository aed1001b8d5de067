/*
 * Measures a row by arithmetic alone: one walk over its scalars adds up advances, and both
 * offset-to-x and x-to-offset read that walk, so they agree on where characters sit. Joining spans
 * is separate, and leaves them sorted and apart.
 */
#include "Views/Viewport/RowMeasurer.hpp"

#include <algorithm>
#include <cmath>

#include "Platform/UTF8.hpp"

namespace quorvex {

namespace {

// Calls body(utf16Offset, xBefore, xAfter) for each scalar of text.
template <class Body>
void forEachAdvance(std::u16string_view text, double characterWidth, Body&& body) {
    double x = 0;
    const double tabInterval = 4 * characterWidth;
    UTF8::forEachScalar(text, [&](char32_t scalar, int64_t offset, int64_t length) {
        double next = x;
        if (scalar == U'\t') {
            // A tab on a stop goes to the next one: at width 8, x 16 gives 32 and x 32 gives 64.
            // The 1e-9 absorbs rounding just below a stop.
            next = (std::floor(x / tabInterval + 1e-9) + 1) * tabInterval;
        } else if (scalar != 0x200B) {
            next = x + characterWidth;
        }
        body(offset, length, x, next);
        x = next;
    });
}

} // namespace

std::vector<XSpan> joinedSpans(std::vector<XSpan> spans) {
    // The negated test also drops NaN bounds, which would break the sort's ordering.
    std::erase_if(spans, [](const XSpan& span) { return !(span.to > span.from); });
    std::sort(spans.begin(), spans.end(), [](const XSpan& a, const XSpan& b) { return a.from < b.from; });
    std::vector<XSpan> joined;
    for (const XSpan& span : spans) {
        // Glyph bounds that meet can differ in the last bits.
        if (!joined.empty() && span.from <= joined.back().to + 0.01) joined.back().to = std::max(joined.back().to, span.to);
        else joined.push_back(span);
    }
    return joined;
}

double FixedAdvanceMeasurer::x(std::u16string_view text, int64_t index) {
    double result = 0;
    forEachAdvance(text, metrics_.characterWidth, [&](int64_t offset, int64_t, double before, double after) {
        // An index inside a surrogate pair gives the x after the whole character.
        if (offset < index) result = after;
        (void)before;
    });
    return result;
}

int64_t FixedAdvanceMeasurer::index(std::u16string_view text, double x) {
    int64_t result = int64_t(text.size());
    bool found = false;
    forEachAdvance(text, metrics_.characterWidth, [&](int64_t offset, int64_t length, double before, double after) {
        // The nearer edge wins: at width 8, x 3 gives offset 0 and x 4 gives 1.
        if (found || x >= (before + after) / 2) return;
        result = offset;
        found = true;
        (void)length;
    });
    return result;
}

} // namespace quorvex
