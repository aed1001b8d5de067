#pragma once

#include <QString>
#include <cstdint>

class QFont;

namespace quorvex {

// How the windows show text and numbers, kept in one place each so no window differs.
namespace DisplayText {

// A count as the user's locale writes it, with its grouping separators: 2000 → "2,000" in English,
// "2.000" in German, always in the digits 0–9 that sizes are written in. Every count a window shows goes through here, except where plain digits are
// the rule (the find bar's match status, a pending rule's count).
QString count(int64_t number);

// Makes every size the byte-count formatter writes without symbols of its own follow the user's
// locale (QLocale()) as counts do: "1,1 GB" in German. Called once where the windows start.
void useLocaleForSizes();

// A menu, button or tab title that shows name as written: a single "&" would mark a mnemonic.
QString title(const QString& name);

// font at size points, where a point is one device-independent pixel: the one unit every window
// sizes its text in, so the same size looks the same everywhere whatever the screen's dpi.
void setFontSize(QFont& font, double points);
QFont sized(QFont font, double points);

// The system's fixed-pitch font at size points, named by the family it stands for. The system
// names it by a generic family ("monospace") that the font system resolves anew for each script:
// the digits and punctuation after a CJK run would be drawn by the CJK font. Named by its own
// family, the font draws all it has itself and leaves only what it lacks to fallback fonts.
QFont fixedFont(double points);

} // namespace DisplayText

} // namespace quorvex
