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
        // The line's runs, not the layout's: those are merged by font, which costs more than
        // drawing a few more runs.
        const QTextLine line = kept.layout.lineAt(0);
        for (auto [from, length] : ranges) kept.glyphs.push_back(line.glyphRuns(from, length));
    }
    return kept.glyphs;
}

void QtRowMeasurer::measureDigits() {
    digits_.measured = true;
    // Its own layout, not a kept one: the table may drop it.
    const std::u16string all = u"0123456789";
    QTextLayout layout(qString(all), font_);
    layout.setTextOption(option_);
    layOutOneLine(layout);
    const QList<QGlyphRun> runs = layout.glyphRuns();
    if (runs.size() != 1 || runs[0].glyphIndexes().size() != 10) return;
    const QList<QPointF> positions = runs[0].positions();
    const QTextLine line = layout.lineAt(0);
    for (int d = 0; d < 10; ++d) {
        digits_.glyphs[d] = runs[0].glyphIndexes()[d];
        digits_.advances[d] = line.cursorToX(d + 1) - line.cursorToX(d);
        // A glyph placed away from its character's start is kerned or positioned by the font.
        if (positions[d].x() != line.cursorToX(d) || positions[d].y() != positions[0].y()) return;
    }
    digits_.font = runs[0].rawFont();
    digits_.baseline = positions[0].y();
    digits_.usable = true;
}

bool QtRowMeasurer::appendNumber(std::u16string_view digits, double right, double top, QList<quint32>& glyphs,
                                 QList<QPointF>& positions) {
    if (!digits_.measured) measureDigits();
    if (!digits_.usable) return false;
    double x = right;
    for (char16_t c : digits) x -= digits_.advances[c - u'0'];
    for (char16_t c : digits) {
        const int d = c - u'0';
        glyphs.push_back(digits_.glyphs[d]);
        positions.push_back(QPointF(x, top + digits_.baseline));
        x += digits_.advances[d];
    }
    return true;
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
