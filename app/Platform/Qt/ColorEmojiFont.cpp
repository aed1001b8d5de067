/*
 * Tells whether a font family paints emoji in colour by rendering one glyph and looking at its
 * pixels, and picks a family for emoji that way. installed tries the font configuration's choice
 * before the installed families and keeps its answer, also when there is none, for the life of the
 * process.
 */
#include "Platform/Qt/ColorEmojiFont.hpp"

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QRawFont>

#include <cstdlib>

namespace quorvex::ColorEmojiFont {

namespace {

QRawFont rawFont(const QString& family) {
    QFont font;
    font.setFamilies({family});
    font.setPixelSize(32);
    // No merging, so that a glyph from a fallback font is not credited to this family.
    font.setStyleStrategy(QFont::NoFontMerging);
    return QRawFont::fromFont(font);
}

} // namespace

bool drawsInColor(const QString& family) {
    const QRawFont raw = rawFont(family);
    // The font system answers an unknown family with a substitute, which the name gives away.
    if (!raw.isValid() || raw.familyName().compare(family, Qt::CaseInsensitive) != 0) return false;
    const char32_t smile = U'\U0001F600';
    const QList<quint32> glyphs = raw.glyphIndexesForString(QString::fromUcs4(&smile, 1));
    // Glyph 0 is the font's mark for a missing character.
    if (glyphs.size() != 1 || glyphs[0] == 0) return false;
    const QImage image = raw.alphaMapForGlyph(glyphs[0], QRawFont::PixelAntialiasing);
    if (image.format() != QImage::Format_ARGB32_Premultiplied && image.format() != QImage::Format_ARGB32) return false;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            const int r = qRed(pixel), g = qGreen(pixel), b = qBlue(pixel);
            // Grey has equal channels. A pixel of (200, 190, 180) differs by at most 20 and still
            // passes for grey; (255, 200, 60) is a colour.
            if (std::abs(r - g) > 32 || std::abs(g - b) > 32 || std::abs(r - b) > 32) return true;
        }
    }
    return false;
}

const std::optional<Found>& installed() {
    static const std::optional<Found> found = []() -> std::optional<Found> {
        std::optional<QString> family;
        // The font configuration's generic name for emoji; a system without it answers with its
        // default family, which draws in grey.
        if (const QString preferred = QFontInfo(QFont(QStringLiteral("emoji"))).family(); drawsInColor(preferred)) {
            family = preferred;
        } else {
            for (const QString& each : QFontDatabase::families()) {
                if (!each.contains(QStringLiteral("emoji"), Qt::CaseInsensitive) || !drawsInColor(each)) continue;
                family = each;
                break;
            }
        }
        if (!family) return std::nullopt;
        const QRawFont raw = rawFont(*family);
        Found result{*family};
        // The joiner stands in only if the font maps it; otherwise the selector stays as it is.
        if (!raw.supportsCharacter(char32_t(0xFE0F)) && raw.supportsCharacter(char32_t(0x200D))) result.selectorStandIn = u'\u200D';
        return result;
    }();
    return found;
}

} // namespace quorvex::ColorEmojiFont
