#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QGlyphRun>
#include <QImage>
#include <QRawFont>
#include <QTest>
#include <QTextLayout>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Platform/UTF8.hpp"
#include "Views/Viewport/ViewportFrame.hpp"
#include "Views/ViewportWidgetSupport.hpp"

namespace quorvex::testing {
namespace {

// Emoji sequences of each kind: presentation, skin tone, a text character asked to be a picture,
// a ZWJ sequence with a selector, a flag, a keycap, a family.
const std::vector<std::string> pictures = {
    "\xF0\x9F\x98\x80", "\xF0\x9F\x91\x8D", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", "\xE2\x9D\xA4\xEF\xB8\x8F",
    "\xF0\x9F\x8F\xB3\xEF\xB8\x8F\xE2\x80\x8D\xF0\x9F\x8C\x88", "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", "1\xEF\xB8\x8F\xE2\x83\xA3",
    "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"};

// Whether the glyph is a colour picture: its image holds colours of its own, where a glyph of a
// text font is a mask that the pen's colour fills.
bool drawsInColour(const QRawFont& font, quint32 glyph) {
    const QImage image = font.alphaMapForGlyph(glyph, QRawFont::PixelAntialiasing);
    return image.format() == QImage::Format_ARGB32_Premultiplied || image.format() == QImage::Format_ARGB32;
}

bool colourEmojiFontInstalled() {
    const char32_t smile = U'\U0001F600';
    for (const QString& family : QFontDatabase::families()) {
        if (!family.contains("emoji", Qt::CaseInsensitive)) continue;
        QFont font(family);
        font.setPixelSize(32);
        const QRawFont raw = QRawFont::fromFont(font);
        const QList<quint32> glyphs = raw.glyphIndexesForString(QString::fromUcs4(&smile, 1));
        if (raw.familyName() == family && glyphs.size() == 1 && glyphs[0] != 0 && drawsInColour(raw, glyphs[0])) return true;
    }
    return false;
}

// The glyphs of a range of a laid-out line that leave ink (a hidden joiner or selector leaves none).
std::vector<std::pair<QRawFont, quint32>> inkedGlyphs(const QTextLayout& layout, int from, int length) {
    std::vector<std::pair<QRawFont, quint32>> inked;
    for (const QGlyphRun& run : layout.lineAt(0).glyphRuns(from, length))
        for (quint32 glyph : run.glyphIndexes())
            if (!run.rawFont().boundingRect(glyph).isEmpty()) inked.emplace_back(run.rawFont(), glyph);
    return inked;
}

// Where each character of a laid-out line is drawn: the left edge of its glyphs (NaN for the
// second half of a surrogate pair).
std::vector<double> drawnAt(const QTextLayout& layout, const std::u16string& text) {
    std::vector<double> xs(text.size(), std::numeric_limits<double>::quiet_NaN());
    for (size_t i = 0; i < text.size(); ++i) {
        if (i > 0 && QChar::isLowSurrogate(text[i])) continue;
        double left = std::numeric_limits<double>::infinity();
        for (const QGlyphRun& run : layout.lineAt(0).glyphRuns(int(i), QChar::isHighSurrogate(text[i]) ? 2 : 1))
            for (const QPointF& at : run.positions()) left = std::min(left, at.x());
        xs[i] = left;
    }
    return xs;
}

// Emoji come from the colour emoji font, one picture for each sequence, in text rows as in table
// cells, and the view paints them in colour; a character that is text unless asked (©) stays text.
TEST_F(ViewportViewTest, EmojiAreOnePictureEachFromTheColourEmojiFont) {
    if (!colourEmojiFontInstalled()) GTEST_SKIP() << "no colour emoji font is installed (fonts-noto-color-emoji)";
    QPalette colors = view().palette();
    colors.setColor(QPalette::Base, Qt::white);
    colors.setColor(QPalette::Text, Qt::black);
    view().setPalette(colors);
    std::string row = "x";
    for (const std::string& picture : pictures) row += " " + picture;
    open(row + " \xC2\xA9 y\nname,mood\nAda," + pictures[2] + pictures[4] + "\n");
    model().setSelection(std::nullopt);
    const ViewportFrame frame = ViewportFrame::build(model());
    const std::u16string& text = frame.rows[0].text;
    const QTextLayout& layout = view().measurer().layout(text);
    size_t at = 1;
    for (const std::string& picture : pictures) {
        const int length = int(UTF8::toUTF16(byteView(picture)).size());
        ASSERT_EQ(text.substr(at + 1, size_t(length)), UTF8::toUTF16(byteView(picture)));
        const auto inked = inkedGlyphs(layout, int(at + 1), length);
        ASSERT_EQ(inked.size(), 1u) << picture << ": one picture";
        EXPECT_TRUE(drawsInColour(inked[0].first, inked[0].second)) << picture << " from " << inked[0].first.familyName().toStdString();
        at += 1 + size_t(length);
    }
    const auto copyright = inkedGlyphs(layout, int(at + 1), 1);
    ASSERT_EQ(copyright.size(), 1u);
    EXPECT_FALSE(drawsInColour(copyright[0].first, copyright[0].second)) << "\u00A9 is text unless asked to be a picture";

    // What the view paints there has colour in it.
    const QImage painted = view().grab().toImage();
    int coloured = 0;
    for (int y = 0; y < int(frame.lineHeight); ++y)
        for (int x = int(frame.textOriginX); x < painted.width(); ++x) {
            const QColor c = painted.pixelColor(x, y);
            coloured += std::abs(c.red() - c.green()) > 40 || std::abs(c.green() - c.blue()) > 40;
        }
    EXPECT_GT(coloured, 50);

    // A table cell of two sequences: two pictures in colour.
    CSVDialect dialect;
    model().setCSVRendering(dialect, CSVColumnLayout{{6, 8}});
    const ViewportFrame table = ViewportFrame::build(model());
    ASSERT_GE(table.rows.size(), 3u);
    ASSERT_EQ(table.rows[2].cells.size(), 1u);
    const std::u16string& cell = table.rows[2].cells[0].text;
    const auto inCell = inkedGlyphs(view().measurer().cellLayout(cell, false), 0, int(cell.size()));
    ASSERT_EQ(inCell.size(), 2u);
    for (const auto& [font, glyph] : inCell) EXPECT_TRUE(drawsInColour(font, glyph)) << font.familyName().toStdString();
}

// Right and left arrows cross a whole emoji sequence in one step, and Shift selects it whole, with
// or without a colour emoji font.
TEST_F(ViewportViewTest, TheCaretCrossesAnEmojiSequenceInOneStep) {
    std::string line = "a";
    std::vector<int64_t> stops = {0, 1};
    for (const std::string& picture : pictures) {
        line += picture;
        stops.push_back(int64_t(line.size()));
    }
    line += "b";
    stops.push_back(int64_t(line.size()));
    open(line + "\n");
    model().setSelection(TextSelection::caret(0));
    for (size_t k = 1; k < stops.size(); ++k) {
        QTest::keyClick(&view(), Qt::Key_Right);
        EXPECT_EQ(caret(), stops[k]) << "step " << k;
    }
    for (size_t k = stops.size() - 1; k-- > 0;) {
        QTest::keyClick(&view(), Qt::Key_Left, Qt::ShiftModifier);
        EXPECT_EQ(model().selection(), (TextSelection{stops.back(), stops[k]})) << "step back to " << k;
    }
}

// A row that holds Arabic or Hebrew reads left to right, the way the caret moves through it: the
// right-to-left words read right to left in their own place, and a leading minus stays before its
// number. Clicks land where the characters are drawn.
TEST_F(ViewportViewTest, RowsReadLeftToRightWithRightToLeftWordsInside) {
    const std::string csv = "5,\xD9\x81\xD8\xA7\xD8\xB7\xD9\x85\xD8\xA9,M\xC3\xBCller,\xE6\x9D\xB1\xE4\xBA\xAC,,2024-12-26,";
    open(csv + "\n-5 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D\n");
    model().setSelection(std::nullopt);
    const ViewportFrame frame = ViewportFrame::build(model());
    auto isRightToLeft = [](char16_t c) { return c >= 0x0590 && c <= 0x06FF; };
    for (size_t r : {0u, 1u}) {
        const std::u16string& text = frame.rows[r].text;
        const std::vector<double> xs = drawnAt(view().measurer().layout(text), text);
        size_t previousLeftToRight = 0, firstWord = text.size(), lastWord = 0;
        for (size_t i = 1; i < text.size(); ++i) {
            if (std::isnan(xs[i])) continue;
            if (isRightToLeft(text[i])) {
                firstWord = std::min(firstWord, i);
                lastWord = i;
                if (isRightToLeft(text[i - 1])) { EXPECT_LT(xs[i], xs[i - 1]) << "row " << r << ": right to left inside the word, " << i; }
                continue;
            }
            EXPECT_GT(xs[i], xs[previousLeftToRight]) << "row " << r << ": left to right, " << previousLeftToRight << " before " << i;
            previousLeftToRight = i;
        }
        ASSERT_LT(firstWord, lastWord);
        // The word stands where it is in the row: after what comes before it, before what follows.
        EXPECT_GT(xs[lastWord], xs[firstWord - 1]) << "row " << r;
        if (lastWord + 1 < text.size()) { EXPECT_LT(xs[firstWord], xs[lastWord + 1]) << "row " << r; }
    }
    // A click at the row's left edge puts the caret before the 5; one past its right end, after
    // the last comma.
    const int y = int(frame.lineHeight / 2);
    QTest::mouseClick(&view(), Qt::LeftButton, {}, QPoint(int(std::ceil(frame.textOriginX)) + 1, y));
    EXPECT_EQ(caret(), 0);
    QTest::mouseClick(&view(), Qt::LeftButton, {}, QPoint(int(frame.textOriginX + frame.rows[0].width) + 20, y));
    EXPECT_EQ(caret(), int64_t(csv.size()));
}

} // namespace
} // namespace quorvex::testing
