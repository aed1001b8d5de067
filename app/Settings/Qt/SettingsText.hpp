#pragma once

#include <QLabel>

namespace quorvex::SettingsText {

// An explanatory note under a setting: smaller, in the secondary colour, wrapped, plain text.
inline QLabel* note(const QString& text) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    QFont font = label->font();
    if (font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() * 0.9);
    label->setFont(font);
    return label;
}

} // namespace quorvex::SettingsText
