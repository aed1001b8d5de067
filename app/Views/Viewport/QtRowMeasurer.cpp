#include "Views/Viewport/QtRowMeasurer.hpp"

#include <QFontMetricsF>
#include <QTextLine>

#include <cmath>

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

const QTextLayout& QtRowMeasurer::layout(std::u16string_view text) {
    auto found = layouts_.find(std::u16string(text));
    if (found != layouts_.end()) return *found->second;
    if (layouts_.size() >= layoutCapacity) layouts_.clear();
    auto made = std::make_unique<QTextLayout>(qString(text), font_);
    made->setTextOption(option_);
    made->setCacheEnabled(true);
    layOutOneLine(*made);
    return *layouts_.emplace(std::u16string(text), std::move(made)).first->second;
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
    QTextLine line = layout(text).lineAt(0);
    return line.cursorToX(int(std::min<int64_t>(index, int64_t(text.size()))));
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
