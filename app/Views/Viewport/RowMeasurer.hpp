#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace quorvex {

// The font figures the viewport's geometry is built from.
struct FontMetrics {
    double fontSize = 12;
    double lineHeight = 17;    // height of every row
    double characterWidth = 7; // advance of "0": the unit of table columns and of the wrap width
    double ascent = 11;
    double xHeight = 6;
};

// Where a run of characters is drawn: from the left x to the right one.
struct XSpan {
    double from = 0;
    double to = 0;
    friend bool operator==(const XSpan&, const XSpan&) = default;
};

// The spans in order from the left, those that touch or overlap joined into one; empty ones dropped.
std::vector<XSpan> joinedSpans(std::vector<XSpan> spans);

// Measures one row's drawn text, laid out as a single line in the editor font with tab stops
// every four character widths. Positions are cursor positions (UTF-16 offsets, 0 ... size) and
// x values are relative to the start of the row's text. The view's implementation lays text out
// with the platform's text engine; tests and benchmarks that need no glyphs use a fixed advance.
class RowMeasurer {
public:
    virtual ~RowMeasurer() = default;

    virtual const FontMetrics& metrics() const = 0;
    // x of the cursor position before unit `index` (index clamped to the text).
    virtual double x(std::u16string_view text, int64_t index) = 0;
    // The cursor position nearest to x (0 for x at or left of the start, size at the end).
    virtual int64_t index(std::u16string_view text, double x) = 0;
    virtual double width(std::u16string_view text) { return x(text, int64_t(text.size())); }
    // Where the character at `index` is drawn, for marks over it: its glyph's x where the measurer
    // has the row's glyphs one for each character, else the cursor x before it.
    virtual double characterX(std::u16string_view text, int64_t index) { return x(text, index); }
    // Where the characters of [from, to) are drawn, left to right and apart: where the text mixes
    // directions, characters next to each other in the text can be drawn in two places.
    virtual std::vector<XSpan> spans(std::u16string_view text, int64_t from, int64_t to) {
        return {{x(text, from), x(text, to)}};
    }

    // Whether the text has characters that read right to left (then characters next to each other
    // in the text need not be drawn next to each other).
    virtual bool hasRightToLeft(std::u16string_view) { return false; }
    // A table cell's text is laid out as a paragraph of its own, its direction taken from its own
    // text; x counts from the cell's left edge.
    virtual double cellX(std::u16string_view text, int64_t index) { return x(text, index); }
    virtual int64_t cellIndex(std::u16string_view text, double x) { return index(text, x); }
    virtual std::vector<XSpan> cellSpans(std::u16string_view text, int64_t from, int64_t to) {
        return spans(text, from, to);
    }
};

// Every scalar advances one character width, a tab to the next stop and U+200B not at all.
class FixedAdvanceMeasurer final : public RowMeasurer {
public:
    explicit FixedAdvanceMeasurer(FontMetrics metrics = {}) : metrics_(metrics) {}

    const FontMetrics& metrics() const override { return metrics_; }
    double x(std::u16string_view text, int64_t index) override;
    int64_t index(std::u16string_view text, double x) override;

private:
    FontMetrics metrics_;
};

} // namespace quorvex
