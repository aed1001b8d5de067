#include "Settings/Qt/EditorFont.hpp"

#include <QCollator>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QRawFont>

#include <algorithm>

#include "Platform/Qt/DisplayText.hpp"

namespace quorvex::EditorFont {

namespace {

// The family at its regular weight and style, drawn as the editor draws: characters the family
// lacks come from another font.
QFont regularFont(const QString& family, double pointSize) {
    QFont font(family);
    DisplayText::setFontSize(font, pointSize);
    font.setWeight(QFont::Normal);
    font.setStyle(QFont::StyleNormal);
    return font;
}

// The family alone: without merging a missing family or character is not quietly replaced.
QFont alone(QFont font) {
    font.setStyleStrategy(QFont::NoFontMerging);
    return font;
}

} // namespace

bool isMonospaced(const QFont& font) {
    // Narrow, wide, digit, space and punctuation: a proportional font differs on some of them.
    const QString probes = QStringLiteral("iWm0 .M_l");
    // The family must draw text itself: one with only a few symbols (a colour-emoji font) would
    // have every letter drawn by a fallback font.
    const QRawFont own = QRawFont::fromFont(alone(font));
    if (!own.isValid()) return false;
    for (QChar glyph : probes)
        if (!own.supportsCharacter(glyph)) return false;
    // Measured with merging, as the editor lays text out.
    QFont drawn = font;
    drawn.setStyleStrategy(QFont::PreferDefault);
    const QFontMetricsF metrics(drawn);
    const double first = metrics.horizontalAdvance(probes.at(0));
    if (first <= 0) return false;
    return std::all_of(probes.begin(), probes.end(),
                       [&](QChar glyph) { return qFuzzyCompare(metrics.horizontalAdvance(glyph), first); });
}

bool isInstalled(const QString& family) {
    if (family.isEmpty()) return false;
    return QFontInfo(alone(regularFont(family, 12))).family().compare(family, Qt::CaseInsensitive) == 0;
}

QStringList monospacedFamilies() {
    QStringList kept;
    for (const QString& family : QFontDatabase::families()) {
        if (QFontDatabase::isPrivateFamily(family)) continue;
        if (isMonospaced(regularFont(family, 12))) kept.append(family);
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(true);
    std::sort(kept.begin(), kept.end(), [&](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
    kept.removeDuplicates();
    return kept;
}

QFont font(const std::optional<std::string>& family, double pointSize) {
    if (family) {
        const QString name = QString::fromStdString(*family);
        if (isInstalled(name)) {
            QFont chosen = regularFont(name, pointSize);
            if (isMonospaced(chosen)) return chosen;
        }
    }
    QFont fixed = DisplayText::fixedFont(pointSize);
    fixed.setWeight(QFont::Normal);
    return fixed;
}

} // namespace quorvex::EditorFont
