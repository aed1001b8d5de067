#include "Platform/Qt/DisplayText.hpp"

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLocale>
#include <algorithm>
#include <cmath>

namespace quorvex::DisplayText {

QString count(int64_t number) { return QLocale().toString(qlonglong(number)); }

QString title(const QString& name) {
    QString text = name;
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

void setFontSize(QFont& font, double points) { font.setPixelSize(std::max(1, int(std::lround(points)))); }

QFont sized(QFont font, double points) {
    setFontSize(font, points);
    return font;
}

QFont fixedFont(double points) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setFamily(QFontInfo(font).family());
    setFontSize(font, points);
    return font;
}

} // namespace quorvex::DisplayText
