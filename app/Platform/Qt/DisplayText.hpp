#pragma once

#include <QString>
#include <cstdint>

class QFont;

namespace quorvex {

// How the windows show text and numbers, kept in one place each so no window differs.
namespace DisplayText {

// A count with "," between groups of three digits, whatever the process locale: 2000 → "2,000".
QString count(int64_t number);

// A menu, button or tab title that shows name as written: a single "&" would mark a mnemonic.
QString title(const QString& name);

// font at size points, where a point is one device-independent pixel: the one unit every window
// sizes its text in, so the same size looks the same everywhere whatever the screen's dpi.
void setFontSize(QFont& font, double points);
QFont sized(QFont font, double points);

} // namespace DisplayText

} // namespace quorvex
