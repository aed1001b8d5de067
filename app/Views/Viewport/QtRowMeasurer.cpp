#include "Views/Viewport/QtRowMeasurer.hpp"

#include <QFontMetricsF>
#include <QTextLine>

#include <cmath>
#include <limits>

namespace quorvex {

namespace {

QString qString(std::u16string_view text) {
    return QString(reinterpret_cast<const QChar*>(text.data()), qsizetype(text.size()));
}

void layOutOneLine(QTextLayout& layout) {
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid()) line.setLineWidth(1e9);
    layout.endLayout();
}

} // namespace

QtRowMeasurer::QtRowMeasurer(const QFont& font) : font_(font) {
    QFontMetricsF fontMetrics(font_);
    metrics_.fontSize = font_.pointSizeF() > 0 ? font_.pointSizeF() : font_.pixelSize();
    metrics_.lineHeight = std::ceil(fontMetrics.ascent() + fontMetrics.descent() + fontMetrics.leading()) + 3;
    metrics_.characterWidth = fontMetrics.horizontalAdvance(QLatin1Char('0'));
    metrics_.ascent = fontMetrics.ascent();
    metrics_.xHeight = fontMetrics.xHeight();
    option_.setWrapMode(QTextOption::NoWrap);
    option_.setTabStopDistance(4 * metrics_.characterWidth);
}

const QFont& QtRowMeasurer::boldFont() {
    if (!boldFont_) {
        boldFont_ = font_;
        boldFont_->setBold(true);
    }
    return *boldFont_;
}

QtRowMeasurer::Entry::Entry(std::u16string_view text, const QFont& font) : text(text), layout(qString(text), font) {}

QtRowMeasurer::Entry& QtRowMeasurer::entry(std::u16string_view text) {
    // A frame asks for the same row many times in a row.
    if (!entries_.empty() && entries_.front().text == text) return entries_.front();
    if (auto found = layouts_.find(text); found != layouts_.end()) {
        entries_.splice(entries_.begin(), entries_, found->second);
        return entries_.front();
    }
    if (layouts_.size() >= layoutCapacity) {
        layouts_.erase(std::u16string_view(entries_.back().text));
        entries_.pop_back();
    }
    Entry& made = entries_.emplace_front(text, font_);
    made.layout.setTextOption(option_);
    made.layout.setCacheEnabled(true);
    layOutOneLine(made.layout);
    layouts_.emplace(std::u16string_view(made.text), entries_.begin());
    return made;
}

const QTextLayout& QtRowMeasurer::layout(std::u16string_view text) { return entry(text).layout; }

const std::vector<QList<QGlyphRun>>& QtRowMeasurer::glyphRuns(std::u16string_view text, const Ranges& ranges) {
    Entry& kept = entry(text);
    if (kept.glyphRanges != ranges || kept.glyphs.size() != ranges.size()) {
        kept.glyphRanges = ranges;
        kept.glyphs.clear();
        for (auto [from, length] : ranges) kept.glyphs.push_back(kept.layout.glyphRuns(from, length));
    }
    return kept.glyphs;
}

std::unique_ptr<QTextLayout> QtRowMeasurer::layout(std::u16string_view text,
                                                   const QList<QTextLayout::FormatRange>& formats) const {
    auto made = std::make_unique<QTextLayout>(qString(text), font_);
    made->setTextOption(option_);
    made->setFormats(formats);
    layOutOneLine(*made);
    return made;
}

double QtRowMeasurer::x(std::u16string_view text, int64_t index) {
    if (text.empty() || index <= 0) return 0;
    Entry& kept = entry(text);
    const size_t at = size_t(std::min<int64_t>(index, int64_t(text.size())));
    if (kept.xs.empty()) kept.xs.assign(text.size() + 1, std::numeric_limits<double>::quiet_NaN());
    double& x = kept.xs[at];
    if (std::isnan(x)) x = kept.layout.lineAt(0).cursorToX(int(at));
    return x;
}

int64_t QtRowMeasurer::index(std::u16string_view text, double x) {
    if (text.empty()) return 0;
    return layout(text).lineAt(0).xToCursor(x, QTextLine::CursorBetweenCharacters);
}

double QtRowMeasurer::width(std::u16string_view text) { return x(text, int64_t(text.size())); }

bool isMonospaced(const QFont& font) {
    QFontMetricsF metrics(font);
    const double zero = metrics.horizontalAdvance(QLatin1Char('0'));
    for (QChar c : QStringLiteral("iWm.l_ M"))
        if (std::abs(metrics.horizontalAdvance(c) - zero) > 0.01) return false;
    return zero > 0;
}

} // namespace quorvex
