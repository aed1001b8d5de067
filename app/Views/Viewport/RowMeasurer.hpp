#pragma once

#include <cstdint>
#include <string_view>

namespace quorvex {

// The font figures the viewport's geometry is built from.
struct FontMetrics {
    double fontSize = 12;
    double lineHeight = 17;    // height of every row
    double characterWidth = 7; // advance of "0": the unit of table columns and of the wrap width
    double ascent = 11;
    double xHeight = 6;
};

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
