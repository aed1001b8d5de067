#pragma once

#include <QFontInfo>
#include <QLabel>

#include "Platform/Qt/DisplayText.hpp"

namespace quorvex::SettingsText {

// An explanatory note under a setting: smaller, in the secondary colour, wrapped, plain text.
inline QLabel* note(const QString& text) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    QFont font = label->font();
    DisplayText::setFontSize(font, QFontInfo(font).pixelSize() * 0.9);
    label->setFont(font);
    return label;
}

} // namespace quorvex::SettingsText
