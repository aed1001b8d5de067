/*
 * Formats counts, sizes and titles by the user's locale and sets fonts in pixel sizes, through
 * independent helpers that share no state of their own.
 */
#include "Platform/Qt/DisplayText.hpp"

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLocale>
#include <algorithm>
#include <cmath>

#include "Platform/ByteCountFormatter.hpp"

namespace quorvex::DisplayText {

QString count(int64_t number) {
    const QLocale locale;
    QString text = locale.toString(qlonglong(number));
    // Written with the digits sizes have, so that a line never mixes two digit systems.
    const QString zero = locale.zeroDigit();
    // Arabic-Indic three (U+0663) less its zero (U+0660) is 3, written "3"; separators lie outside
    // the ten digits and stay. A zero that takes two UTF-16 units is left alone.
    if (zero.size() == 1 && zero != QLatin1String("0"))
        for (QChar& c : text)
            if (c.unicode() >= zero.front().unicode() && c.unicode() <= zero.front().unicode() + 9)
                c = QChar(u'0' + (c.unicode() - zero.front().unicode()));
    return text;
}

void useLocaleForSizes() {
    ByteCountFormatter::useSymbolsOf([] {
        const QLocale locale;
        ByteCountFormatter::NumberSymbols symbols{locale.decimalPoint().toStdString(), locale.groupSeparator().toStdString()};
        // A locale that writes counts without grouping (C) writes sizes so too.
        if (locale.numberOptions() & QLocale::OmitGroupSeparator) symbols.groupSeparator.clear();
        return symbols;
    });
}

QString title(const QString& name) {
    QString text = name;
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// Rounded to whole pixels, 12.5 to 13, and at least 1, because Qt refuses a pixel size of zero or
// less.
void setFontSize(QFont& font, double points) { font.setPixelSize(std::max(1, int(std::lround(points)))); }

QFont sized(QFont font, double points) {
    setFontSize(font, points);
    return font;
}

QFont fixedFont(double points) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // QFontInfo reports the family the generic name was resolved to.
    font.setFamily(QFontInfo(font).family());
    setFontSize(font, points);
    return font;
}

} // namespace quorvex::DisplayText
