#pragma once

#include <QFont>
#include <QTextLayout>
#include <QTextOption>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "Views/Viewport/RowMeasurer.hpp"

namespace quorvex {

// Measures rows with Qt's text layout in the editor font: one line, no wrapping, a tab stop
// every four character widths. Laid-out rows are kept (a bounded table, emptied when full), so
// the rows of a frame are laid out once for measuring and painting alike.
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

private:
    QFont font_;
    std::optional<QFont> boldFont_;
    QTextOption option_;
    FontMetrics metrics_;
    std::unordered_map<std::u16string, std::unique_ptr<QTextLayout>> layouts_;
};

// Whether a family's glyphs all advance alike (a font can misreport its pitch).
bool isMonospaced(const QFont& font);

} // namespace quorvex
