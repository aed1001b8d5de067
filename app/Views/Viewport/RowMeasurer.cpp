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
            next = (std::floor(x / tabInterval + 1e-9) + 1) * tabInterval;
        } else if (scalar != 0x200B) {
            next = x + characterWidth;
        }
        body(offset, length, x, next);
        x = next;
    });
}

} // namespace

double FixedAdvanceMeasurer::x(std::u16string_view text, int64_t index) {
    double result = 0;
    forEachAdvance(text, metrics_.characterWidth, [&](int64_t offset, int64_t, double before, double after) {
        if (offset < index) result = after;
        (void)before;
    });
    return result;
}

int64_t FixedAdvanceMeasurer::index(std::u16string_view text, double x) {
    int64_t result = int64_t(text.size());
    bool found = false;
    forEachAdvance(text, metrics_.characterWidth, [&](int64_t offset, int64_t length, double before, double after) {
        if (found || x >= (before + after) / 2) return;
        result = offset;
        found = true;
        (void)length;
    });
    return result;
}

} // namespace quorvex
