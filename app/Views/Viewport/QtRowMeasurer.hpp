#pragma once

#include <QFont>
#include <QColor>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>
#include <QTextOption>

#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Views/Viewport/RowMeasurer.hpp"

class QPainter;

namespace quorvex {

// Glyphs of many rows gathered by font and colour, drawn with one call each: a frame has a few
// fonts and colours but hundreds of colour runs, and each drawing call costs more than its glyphs.
class GlyphBatch {
public:
    struct Group {
        QRawFont font;
        QRgb color;
        QList<quint32> glyphs;
        QList<QPointF> positions; // in the painter's coordinates
    };

    // The run's glyphs, placed at origin.
    void add(const QPointF& origin, const QGlyphRun& run, QRgb color);
    Group& group(const QRawFont& font, QRgb color);
    const std::vector<Group>& groups() const { return groups_; }
    void draw(QPainter& painter);

private:
    std::vector<Group> groups_;
};

// Measures rows with Qt's text layout in the editor font: one line, no wrapping, left to right, a
// tab stop every four character widths, emoji in the colour emoji font. Laid-out rows are kept with the positions measured in them and
// their glyphs cut at the colour runs last painted, so repainting rows that did not change lays
// out, measures and shapes nothing again. The table is bounded: each new row past its capacity
// drops the row used longest ago, so no frame pays for dropping many at once.
class QtRowMeasurer final : public RowMeasurer {
public:
    static constexpr size_t layoutCapacity = 512;
    // A page of a wide table may hold several hundred cells laid out on their own.
    static constexpr size_t cellLayoutCapacity = 2048;

    explicit QtRowMeasurer(const QFont& font);

    const FontMetrics& metrics() const override { return metrics_; }
    double x(std::u16string_view text, int64_t index) override;
    int64_t index(std::u16string_view text, double x) override;
    double width(std::u16string_view text) override;
    double characterX(std::u16string_view text, int64_t index) override;
    std::vector<XSpan> spans(std::u16string_view text, int64_t from, int64_t to) override;
    bool hasRightToLeft(std::u16string_view text) override;
    double cellX(std::u16string_view text, int64_t index) override;
    int64_t cellIndex(std::u16string_view text, double x) override;
    std::vector<XSpan> cellSpans(std::u16string_view text, int64_t from, int64_t to) override;

    const QFont& font() const { return font_; }
    // Made once, on first use.
    const QFont& boldFont();
    const QTextOption& textOption() const { return option_; }
    // The text laid out as one line at (0, 0).
    const QTextLayout& layout(std::u16string_view text);
    // A layout of the text with formats, not kept (laid out as kept rows are: emoji in their font).
    std::unique_ptr<QTextLayout> layout(std::u16string_view text, const QList<QTextLayout::FormatRange>& formats) const;

    // A table cell's text laid out as a paragraph of its own: its direction comes from its own
    // text, and it starts at x 0 in either direction. Kept like rows, in a table of its own.
    const QTextLayout& cellLayout(std::u16string_view text, bool bold);

    // Lays the text out and takes its glyphs now, so drawing it later finds them kept.
    void prepare(std::u16string_view text) { lineGlyphs(entry(text)); }
    // How many rows were laid out so far (kept or since dropped).
    size_t layoutsMade() const { return layoutsMade_; }

    // Adds the glyphs of the text's kept layout to the batch, placed at origin: the glyphs of each
    // range (UTF-16 from, length) in that range's colour, as the range's own glyph runs draw them.
    using Ranges = std::vector<std::pair<int, int>>;
    void addGlyphs(std::u16string_view text, const Ranges& ranges, const std::vector<QRgb>& colors,
                   const QPointF& origin, GlyphBatch& batch);

    // Line numbers without a layout of their own: every page shows new ones, and shaping each costs
    // more than drawing it. The digits' glyphs and advances come from one layout of "0123456789",
    // so a number is drawn as its own layout would draw it. Appends the glyphs of `digits` (ASCII
    // digits only) as the number's layout draws them with its right edge at `right` and its top
    // at `top`; false when the font draws its digits with another font or with kerning.
    bool appendNumber(std::u16string_view digits, double right, double top, QList<quint32>& glyphs,
                      QList<QPointF>& positions);
    // The font the digits are drawn with (valid once appendNumber answered).
    const QRawFont& digitFont() const { return digits_.font; }

private:
    // The line's glyphs, taken once for all ranges and marks.
    struct LineGlyphs {
        QList<QGlyphRun> runs;
        // Whether each character but a tab has one glyph, in order; then xs holds each glyph's x
        // at its character's first code unit (NaN elsewhere), and characters each glyph's
        // character, glyph by glyph through the runs.
        bool oneEach = false;
        std::vector<double> xs;
        std::vector<int> characters;
    };
    struct Entry {
        std::u16string text;
        QTextLayout layout;
        std::vector<double> xs; // cursor x by position, NaN until measured
        // The glyph runs of the ranges last drawn, for rows whose glyphs are not one for each
        // character.
        Ranges glyphRanges;
        std::vector<QList<QGlyphRun>> glyphs;
        std::optional<LineGlyphs> line;
        std::optional<bool> mixesDirections;
        // The spans last asked for in a row that mixes directions: a selection is drawn again
        // in every frame.
        int64_t spansFrom = -1, spansTo = -1;
        std::vector<XSpan> spans;
        explicit Entry(std::u16string_view text);
    };
    Entry& entry(std::u16string_view text);
    // Gives a layout its text, font and formats: see the .cpp for what emoji get. A bold layout
    // needs the bold font made.
    void setText(QTextLayout& layout, std::u16string_view text, bool bold,
                 QList<QTextLayout::FormatRange> formats = {}) const;
    // Made for the first row laid out: none without a colour emoji font.
    struct Emoji {
        char16_t selectorStandIn = u'\uFE0F';
        QFont regular;          // the editor font, falling back on the colour emoji font first
        QFont bold;
        QRawFont editor;        // what the editor font itself has
        QTextCharFormat format; // the colour emoji font by name
    };
    const Emoji* emoji() const;
    double cursorX(Entry& kept, int64_t index);
    const LineGlyphs& lineGlyphs(Entry& kept);

    struct Digits {
        bool measured = false;
        bool usable = false;
        QRawFont font;
        quint32 glyphs[10] = {};
        double advances[10] = {};
        double baseline = 0;
    };
    void measureDigits();

    QFont font_;
    std::optional<QFont> boldFont_;
    QTextOption option_;
    FontMetrics metrics_;
    // Most recently used first; the table's keys view the entries' own texts.
    std::list<Entry> entries_;
    std::unordered_map<std::u16string_view, std::list<Entry>::iterator> layouts_;
    struct Cell {
        std::u16string key; // a face mark, then the text
        QTextLayout layout;
        explicit Cell(std::u16string key) : key(std::move(key)) {}
    };
    std::list<Cell> cells_;
    std::unordered_map<std::u16string_view, std::list<Cell>::iterator> cellLayouts_;
    Digits digits_;
    mutable std::optional<std::optional<Emoji>> emoji_;
    size_t layoutsMade_ = 0;
};

} // namespace quorvex
