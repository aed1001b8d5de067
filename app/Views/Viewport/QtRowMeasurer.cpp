#include "Views/Viewport/QtRowMeasurer.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLine>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "Platform/Qt/ColorEmojiFont.hpp"
#include "Platform/Unicode.hpp"

namespace quorvex {

namespace {

QString qString(std::u16string_view text) {
    return QString(reinterpret_cast<const QChar*>(text.data()), qsizetype(text.size()));
}

bool isSurrogatePair(std::u16string_view text, size_t i) {
    return QChar::isHighSurrogate(text[i]) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1]);
}

// Whether the character is right-to-left or starts text that may be.
bool mayReadRightToLeft(char32_t c) {
    switch (QChar::direction(c)) {
    case QChar::DirR:
    case QChar::DirAL:
    case QChar::DirAN:
    case QChar::DirRLE:
    case QChar::DirRLO:
    case QChar::DirRLI:
    case QChar::DirFSI: return true;
    default: return false;
    }
}

// Whether the text has nothing that shaping reorders, joins or splits: right-to-left text, marks,
// format characters, and the scripts and emoji sequences whose characters combine. Only then
// does a glyph count equal to the character count mean one glyph for each character.
bool placesGlyphsInOrder(std::u16string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c < 0x0300) continue;
        if (isSurrogatePair(text, i)) c = QChar::surrogateToUcs4(text[i], text[i + 1]), ++i;
        if ((c >= 0x0900 && c <= 0x109F) || (c >= 0x1100 && c <= 0x11FF) || (c >= 0x1780 && c <= 0x17FF) ||
            (c >= 0xA960 && c <= 0xA97F) || (c >= 0xD7B0 && c <= 0xD7FF) || (c >= 0x1F1E6 && c <= 0x1F1FF) ||
            (c >= 0x1F3FB && c <= 0x1F3FF))
            return false;
        switch (QChar::category(c)) {
        case QChar::Mark_NonSpacing:
        case QChar::Mark_SpacingCombining:
        case QChar::Mark_Enclosing:
        case QChar::Other_Format: return false;
        default: break;
        }
        if (mayReadRightToLeft(c)) return false;
    }
    return true;
}

// Rows are compared on every measure; compared as bytes, a row costs a fraction of comparing
// code unit by code unit.
bool sameText(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0;
}

// Whether the ranges are in order, apart, and start and end between characters.
bool cutsBetweenCharacters(std::u16string_view text, const QtRowMeasurer::Ranges& ranges) {
    auto between = [&](int at) { return at <= 0 || at >= int(text.size()) || !isSurrogatePair(text, size_t(at) - 1); };
    for (size_t r = 0; r < ranges.size(); ++r) {
        const auto [from, length] = ranges[r];
        if (length <= 0 || !between(from) || !between(from + length)) return false;
        if (r > 0 && from < ranges[r - 1].first + ranges[r - 1].second) return false;
    }
    return true;
}

bool readsRightToLeftSomewhere(std::u16string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c < 0x0590) continue;
        if (isSurrogatePair(text, i)) c = QChar::surrogateToUcs4(text[i], text[i + 1]), ++i;
        if (mayReadRightToLeft(c)) return true;
    }
    return false;
}

// The places of the range's glyphs, each glyph run bounded by the characters it draws, and of its
// tabs (which have no glyph), joined where they touch.
std::vector<XSpan> glyphSpans(std::u16string_view text, const QTextLine& line, int64_t from, int64_t to) {
    std::vector<XSpan> found;
    if (to <= from) return found;
    for (const QGlyphRun& run : line.glyphRuns(int(from), int(to - from))) {
        const QRectF bounds = run.boundingRect();
        found.push_back({bounds.left(), bounds.right()});
    }
    for (int64_t t = from; t < to; ++t) {
        if (text[size_t(t)] != u'\t') continue;
        const double a = line.cursorToX(int(t)), b = line.cursorToX(int(t + 1));
        found.push_back({std::min(a, b), std::max(a, b)});
    }
    return joinedSpans(std::move(found));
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
    // A row reads left to right whatever script it starts with: the caret has no right-to-left
    // moves, and a right-to-left run still reads right to left inside the row.
    option_.setTextDirection(Qt::LeftToRight);
    option_.setTabStopDistance(4 * metrics_.characterWidth);
}

const QFont& QtRowMeasurer::boldFont() {
    if (!boldFont_) {
        boldFont_ = font_;
        boldFont_->setBold(true);
    }
    return *boldFont_;
}

QtRowMeasurer::Entry::Entry(std::u16string_view text) : text(text) {}

const QtRowMeasurer::Emoji* QtRowMeasurer::emoji() const {
    if (!emoji_) {
        emoji_.emplace();
        if (const auto& found = ColorEmojiFont::installed()) {
            Emoji& made = emoji_->emplace();
            made.selectorStandIn = found->selectorStandIn;
            QStringList families = font_.families().isEmpty() ? QStringList{font_.family()} : font_.families();
            families.push_back(found->family);
            made.regular = font_;
            made.regular.setFamilies(families);
            made.bold = made.regular;
            made.bold.setBold(true);
            made.editor = QRawFont::fromFont(font_);
            made.format.setFontFamilies({found->family});
        }
    }
    return *emoji_ ? &**emoji_ : nullptr;
}

// With a colour emoji font installed, rows take it as their first fallback, so that an emoji the
// editor font lacks comes from it rather than from a font with grey emoji that the font system
// would pick. A sequence of which the editor font has a character (a keycap's digit, a pictograph
// of its own) names the colour font in a format range of its own, which also keeps ligatures from
// joining two sequences; formats cost the text engine a tenth more, so only those get one.
void QtRowMeasurer::setText(QTextLayout& layout, std::u16string_view text, bool bold,
                            QList<QTextLayout::FormatRange> formats) const {
    QString string = qString(text);
    const Emoji* emoji = this->emoji();
    if (emoji) {
        for (auto [from, to] : Unicode::emojiSequences(text)) {
            bool editorHasPart = false;
            for (auto i = qsizetype(from); i < qsizetype(to); ++i) {
                if (string[i] == QChar(0xFE0F)) string[i] = QChar(emoji->selectorStandIn);
                if (string[i].isLowSurrogate()) continue;
                const char32_t c = string[i].isHighSurrogate() ? QChar::surrogateToUcs4(string[i], string[i + 1]) : string[i].unicode();
                editorHasPart = editorHasPart || emoji->editor.supportsCharacter(c);
            }
            if (editorHasPart) formats.push_back({int(from), int(to - from), emoji->format});
        }
    }
    layout.setFont(emoji ? (bold ? emoji->bold : emoji->regular) : (bold ? *boldFont_ : font_));
    layout.setText(string);
    layout.setFormats(formats);
}

QtRowMeasurer::Entry& QtRowMeasurer::entry(std::u16string_view text) {
    // A frame asks for the same row many times in a row.
    if (!entries_.empty() && sameText(entries_.front().text, text)) return entries_.front();
    if (auto found = layouts_.find(text); found != layouts_.end()) {
        entries_.splice(entries_.begin(), entries_, found->second);
        return entries_.front();
    }
    if (layouts_.size() >= layoutCapacity) {
        layouts_.erase(std::u16string_view(entries_.back().text));
        entries_.pop_back();
    }
    ++layoutsMade_;
    Entry& made = entries_.emplace_front(text);
    setText(made.layout, text, false);
    made.layout.setTextOption(option_);
    made.layout.setCacheEnabled(true);
    layOutOneLine(made.layout);
    layouts_.emplace(std::u16string_view(made.text), entries_.begin());
    return made;
}

const QTextLayout& QtRowMeasurer::layout(std::u16string_view text) { return entry(text).layout; }

const QTextLayout& QtRowMeasurer::cellLayout(std::u16string_view text, bool bold) {
    std::u16string key;
    key.reserve(text.size() + 1);
    key += bold ? u'b' : u'r';
    key += text;
    if (auto found = cellLayouts_.find(key); found != cellLayouts_.end()) {
        cells_.splice(cells_.begin(), cells_, found->second);
        return cells_.front().layout;
    }
    if (cellLayouts_.size() >= cellLayoutCapacity) {
        cellLayouts_.erase(std::u16string_view(cells_.back().key));
        cells_.pop_back();
    }
    ++layoutsMade_;
    const QString string = qString(text);
    if (bold) boldFont();
    Cell& made = cells_.emplace_front(std::move(key));
    setText(made.layout, text, bold);
    QTextOption option = option_;
    option.setTextDirection(string.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
    option.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);
    made.layout.setTextOption(option);
    made.layout.setCacheEnabled(true);
    layOutOneLine(made.layout);
    cellLayouts_.emplace(std::u16string_view(made.key), cells_.begin());
    return made.layout;
}

void QtRowMeasurer::addGlyphs(std::u16string_view text, const Ranges& ranges, const std::vector<QRgb>& colors,
                              const QPointF& origin, GlyphBatch& batch) {
    Entry& kept = entry(text);
    const LineGlyphs& line = lineGlyphs(kept);
    if (!line.oneEach || !cutsBetweenCharacters(text, ranges)) {
        // The line's runs for each range, not the layout's: those are merged by font, which costs
        // more than drawing a few more runs.
        if (kept.glyphRanges != ranges || kept.glyphs.size() != ranges.size()) {
            kept.glyphRanges = ranges;
            kept.glyphs.clear();
            const QTextLine textLine = kept.layout.lineAt(0);
            for (auto [from, length] : ranges) kept.glyphs.push_back(textLine.glyphRuns(from, length));
        }
        for (size_t r = 0; r < ranges.size(); ++r)
            for (const QGlyphRun& run : kept.glyphs[r]) batch.add(origin, run, colors[r]);
        return;
    }
    // One walk over the line's glyphs hands each to the range of its character: asking the line
    // for each range's glyphs walks the whole line every time.
    size_t k = 0, r = 0;
    for (const QGlyphRun& run : line.runs) {
        const QList<quint32> indexes = run.glyphIndexes();
        const QList<QPointF> places = run.positions();
        GlyphBatch::Group* group = nullptr;
        for (qsizetype g = 0; g < indexes.size(); ++g) {
            const int at = line.characters[k++];
            if (r < ranges.size() && at >= ranges[r].first + ranges[r].second) {
                group = nullptr;
                while (r < ranges.size() && at >= ranges[r].first + ranges[r].second) ++r;
            }
            // A character outside every range is not drawn.
            if (r == ranges.size() || at < ranges[r].first) continue;
            if (!group) group = &batch.group(run.rawFont(), colors[r]);
            group->glyphs.push_back(indexes[g]);
            group->positions.push_back(origin + places[g]);
        }
    }
}

const QtRowMeasurer::LineGlyphs& QtRowMeasurer::lineGlyphs(Entry& kept) {
    if (kept.line) return *kept.line;
    LineGlyphs& line = kept.line.emplace();
    line.runs = kept.layout.lineAt(0).glyphRuns();
    const std::u16string& text = kept.text;
    if (!placesGlyphsInOrder(text)) return line;
    // Each character but a tab (which has none) should have one glyph, in the characters' order.
    std::vector<double> xs(text.size() + 1, std::numeric_limits<double>::quiet_NaN());
    std::vector<int> characters;
    size_t i = 0;
    double last = -std::numeric_limits<double>::infinity();
    for (const QGlyphRun& run : line.runs) {
        for (const QPointF& place : run.positions()) {
            while (i < text.size() && text[i] == u'\t') ++i;
            if (i == text.size() || place.x() < last) return line;
            last = xs[i] = place.x();
            characters.push_back(int(i));
            i += isSurrogatePair(text, i) ? 2 : 1;
        }
    }
    while (i < text.size() && text[i] == u'\t') ++i;
    if (i != text.size()) return line;
    line.oneEach = true;
    line.xs = std::move(xs);
    line.characters = std::move(characters);
    return line;
}

double QtRowMeasurer::cursorX(Entry& kept, int64_t index) {
    const size_t at = size_t(std::clamp<int64_t>(index, 0, int64_t(kept.text.size())));
    if (kept.xs.empty()) kept.xs.assign(kept.text.size() + 1, std::numeric_limits<double>::quiet_NaN());
    double& x = kept.xs[at];
    if (std::isnan(x)) {
        const QTextLine line = kept.layout.lineAt(0);
        // The advance is the end's cursor x, kept by the layout.
        x = at == kept.text.size() ? line.horizontalAdvance() : line.cursorToX(int(at));
    }
    return x;
}

double QtRowMeasurer::characterX(std::u16string_view text, int64_t index) {
    if (text.empty() || index <= 0) return 0;
    Entry& kept = entry(text);
    if (index < int64_t(text.size())) {
        const LineGlyphs& line = lineGlyphs(kept);
        if (line.oneEach && !std::isnan(line.xs[size_t(index)])) return line.xs[size_t(index)];
    }
    return cursorX(kept, index);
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
    auto made = std::make_unique<QTextLayout>();
    made->setTextOption(option_);
    setText(*made, text, false, formats);
    layOutOneLine(*made);
    return made;
}

double QtRowMeasurer::x(std::u16string_view text, int64_t index) {
    if (text.empty() || index <= 0) return 0;
    return cursorX(entry(text), index);
}

int64_t QtRowMeasurer::index(std::u16string_view text, double x) {
    if (text.empty()) return 0;
    return layout(text).lineAt(0).xToCursor(x, QTextLine::CursorBetweenCharacters);
}

double QtRowMeasurer::width(std::u16string_view text) { return x(text, int64_t(text.size())); }

std::vector<XSpan> QtRowMeasurer::spans(std::u16string_view text, int64_t from, int64_t to) {
    if (text.empty()) return RowMeasurer::spans(text, from, to);
    Entry& kept = entry(text);
    if (!kept.mixesDirections) kept.mixesDirections = readsRightToLeftSomewhere(text);
    // A cursor position on a run's edge has two places; the glyphs of the characters have one.
    if (!*kept.mixesDirections) return RowMeasurer::spans(text, from, to);
    const auto size = int64_t(text.size());
    from = std::clamp<int64_t>(from, 0, size), to = std::clamp<int64_t>(to, 0, size);
    if (kept.spansFrom != from || kept.spansTo != to) {
        kept.spans = glyphSpans(text, kept.layout.lineAt(0), from, to);
        kept.spansFrom = from, kept.spansTo = to;
    }
    return kept.spans;
}

bool QtRowMeasurer::hasRightToLeft(std::u16string_view text) { return readsRightToLeftSomewhere(text); }

double QtRowMeasurer::cellX(std::u16string_view text, int64_t index) {
    if (text.empty()) return 0;
    return cellLayout(text, false).lineAt(0).cursorToX(int(std::clamp<int64_t>(index, 0, int64_t(text.size()))));
}

int64_t QtRowMeasurer::cellIndex(std::u16string_view text, double x) {
    if (text.empty()) return 0;
    return cellLayout(text, false).lineAt(0).xToCursor(x, QTextLine::CursorBetweenCharacters);
}

std::vector<XSpan> QtRowMeasurer::cellSpans(std::u16string_view text, int64_t from, int64_t to) {
    if (text.empty()) return {};
    const auto size = int64_t(text.size());
    return glyphSpans(text, cellLayout(text, false).lineAt(0), std::clamp<int64_t>(from, 0, size), std::clamp<int64_t>(to, 0, size));
}

void GlyphBatch::add(const QPointF& origin, const QGlyphRun& run, QRgb color) {
    Group& into = group(run.rawFont(), color);
    into.glyphs.append(run.glyphIndexes());
    for (const QPointF& position : run.positions()) into.positions.push_back(origin + position);
}

GlyphBatch::Group& GlyphBatch::group(const QRawFont& font, QRgb color) {
    for (Group& existing : groups_)
        if (existing.color == color && existing.font == font) return existing;
    return groups_.emplace_back(Group{font, color, {}, {}});
}

void GlyphBatch::draw(QPainter& painter) {
    for (const Group& each : groups_) {
        QGlyphRun run;
        run.setRawFont(each.font);
        run.setGlyphIndexes(each.glyphs);
        run.setPositions(each.positions);
        painter.setPen(QColor::fromRgba(each.color));
        painter.drawGlyphRun(QPointF(0, 0), run);
    }
    groups_.clear();
}

} // namespace quorvex
