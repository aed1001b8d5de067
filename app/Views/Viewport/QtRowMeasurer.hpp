#pragma once

#include <QFont>
#include <QGlyphRun>
#include <QTextLayout>
#include <QTextOption>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Views/Viewport/RowMeasurer.hpp"

namespace quorvex {

// Measures rows with Qt's text layout in the editor font: one line, no wrapping, a tab stop
// every four character widths. Laid-out rows are kept (a bounded table, emptied when full), with
// the positions measured in them and their glyphs cut at the colour runs last painted, so
// repainting rows that did not change lays out, measures and shapes nothing again.
class QtRowMeasurer final : public RowMeasurer {
public:
    static constexpr size_t layoutCapacity = 512;

    explicit QtRowMeasurer(const QFont& font);

    const FontMetrics& metrics() const override { return metrics_; }
    double x(std::u16string_view text, int64_t index) override;
    int64_t index(std::u16string_view text, double x) override;
    double width(std::u16string_view text) override;

    const QFont& font() const { return font_; }
    // Made once, on first use.
    const QFont& boldFont();
    const QTextOption& textOption() const { return option_; }
    // The text laid out as one line at (0, 0).
    const QTextLayout& layout(std::u16string_view text);
    // A layout of the text with formats, not kept.
    std::unique_ptr<QTextLayout> layout(std::u16string_view text, const QList<QTextLayout::FormatRange>& formats) const;

    // The glyphs of the text's kept layout, one list for each range (UTF-16 from, length).
    using Ranges = std::vector<std::pair<int, int>>;
    const std::vector<QList<QGlyphRun>>& glyphRuns(std::u16string_view text, const Ranges& ranges);

private:
    struct Entry {
        QTextLayout layout;
        std::vector<double> xs; // cursor x by position, NaN until measured
        Ranges glyphRanges;
        std::vector<QList<QGlyphRun>> glyphs;
        Entry(const QString& text, const QFont& font) : layout(text, font) {}
    };
    // Looks text up without copying it.
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::u16string_view text) const { return std::hash<std::u16string_view>{}(text); }
    };
    struct Equal {
        using is_transparent = void;
        bool operator()(std::u16string_view a, std::u16string_view b) const { return a == b; }
    };
    Entry& entry(std::u16string_view text);

    QFont font_;
    std::optional<QFont> boldFont_;
    QTextOption option_;
    FontMetrics metrics_;
    std::unordered_map<std::u16string, std::unique_ptr<Entry>, Hash, Equal> layouts_;
    // The entry asked for last: a frame asks for the same row many times in a row.
    std::u16string_view lastText_;
    Entry* last_ = nullptr;
};

// Whether a family's glyphs all advance alike (a font can misreport its pitch).
bool isMonospaced(const QFont& font);

} // namespace quorvex
