#include "Platform/Qt/DisplayText.hpp"

#include <QFont>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <algorithm>
#include <cmath>

namespace quorvex::DisplayText {

QString count(int64_t number) { return QLocale().toString(qlonglong(number)); }

QString title(const QString& name) {
    QString text = name;
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

void setAlertText(QMessageBox& alert, const QString& message, const QString& informative) {
    alert.setTextFormat(Qt::PlainText);
    alert.setText(message);
    alert.setInformativeText(informative);
    // The box makes its informative label on first use, reading rich text and opening links.
    if (auto* label = alert.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        label->setTextFormat(Qt::PlainText);
        label->setOpenExternalLinks(false);
    }
}

void setFontSize(QFont& font, double points) { font.setPixelSize(std::max(1, int(std::lround(points)))); }

QFont sized(QFont font, double points) {
    setFontSize(font, points);
    return font;
}

} // namespace quorvex::DisplayText
