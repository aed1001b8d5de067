/*
 * Turns a row's invisible characters into shapes in two steps. placements() measures where each
 * mark's character lies within the laid-out text, and shapes() adds the row's origin and picks a
 * dot, marker, foot or text by the mark's kind. The placements hold no row position, so they stay
 * usable when the same text is drawn at another place.
 */
#include "Views/Viewport/InvisibleMarks.hpp"

#include <algorithm>
#include <cmath>

namespace quorvex {

namespace {

// To the nearest whole number, halves away from zero.
double rounded(double value) { return std::round(value); }

} // namespace

std::vector<InvisibleMarkPlacement> InvisibleMarks::placements(std::u16string_view drawn,
                                                               const std::vector<InvisibleCharacters::Mark>& marks,
                                                               RowMeasurer& measurer) {
    std::vector<InvisibleMarkPlacement> result;
    result.reserve(marks.size());
    const int64_t length = int64_t(drawn.size());
    for (const auto& mark : marks) {
        // In a text of length 5, a mark at offset 5 measures position 5 twice, so minX equals maxX
        // and the last field is true.
        result.push_back({mark, measurer.characterX(drawn, mark.offset),
                          measurer.characterX(drawn, std::min(mark.offset + 1, length)),
                          mark.offset >= length});
    }
    return result;
}

InvisibleMarks InvisibleMarks::shapes(const std::vector<InvisibleMarkPlacement>& placements, double rowY, double rowX,
                                      RowMeasurer& measurer) {
    using Kind = InvisibleCharacters::Kind;
    const FontMetrics& metrics = measurer.metrics();
    InvisibleMarks marks;
    // A font size of 20 gives 1.67, rounded to 2; small fonts stay at 1 so the line does not
    // vanish.
    marks.returnLineWidth = std::max(1.0, rounded(metrics.fontSize / 12));
    auto marker = [&](double x0) {
        // The half pixel puts a thin stem on the middle of a pixel column: 12.3 becomes 12.5.
        double x = rounded(x0) + 0.5;
        double size = rounded(metrics.characterWidth * 0.3);
        marks.markers.push_back({x, rowY, size, rowY + metrics.lineHeight - 1});
        return x;
    };
    auto text = [&](const std::u16string& glyphs, double x0, double x1, bool prominent) {
        // Centres the glyphs over the character: from 10 to 18 with glyphs 6 wide, left is 11. A
        // mark at the text's end has no width to centre in and starts at x0.
        double left = x0 < x1 ? (x0 + x1 - measurer.width(glyphs)) / 2 : x0;
        marks.texts.push_back({left, rowY, glyphs, prominent});
    };
    for (const auto& placement : placements) {
        const double x0 = rowX + placement.minX, x1 = rowX + placement.maxX;
        switch (placement.mark.kind) {
        case Kind::space: {
            // At font size 8 the product 1.2 rounds to 1, and the minimum lifts it to 1.5.
            double diameter = std::max(1.5, rounded(metrics.fontSize * 0.15));
            // Half the x-height above the baseline, the middle of a lowercase letter.
            marks.dots.push_back({(x0 + x1) / 2, rowY + metrics.ascent - metrics.xHeight / 2, diameter});
            break;
        }
        // A tab yields no shape here, although it has a placement.
        case Kind::tab:
            break;
        case Kind::zeroWidth:
        case Kind::control:
            marker(x0);
            break;
        case Kind::carriageReturn:
            // Inside the text a return is drawn as a marker with a foot leading left from its
            // stem; at the end it becomes a text mark.
            if (!placement.isAtTextEnd) {
                double x = marker(x0);
                marks.feet.push_back({x, rounded(rowY + metrics.ascent) - 0.5, rounded(metrics.characterWidth * 0.5),
                                      rounded(metrics.characterWidth * 0.25)});
            } else {
                text(u"\u00A4", x0, x1, true);
            }
            break;
        case Kind::unusualSpace:
            text(u"\u00B0", x0, x1, true);
            break;
        case Kind::lineFeed:
            text(u"\u00AC", x0, x1, false);
            break;
        case Kind::carriageReturnLineFeed:
            text(u"\u00A4\u00AC", x0, x1, false);
            break;
        }
    }
    return marks;
}

} // namespace quorvex
