#include "Platform/Qt/PaletteLook.hpp"

#include <QColor>
#include <QPalette>

namespace quorvex::PaletteLook {

bool isDark(const QPalette& palette) { return palette.color(QPalette::Window).lightness() < 128; }

QColor matchHighlight(const QPalette& palette, bool current) {
    // Light text on the light look's yellow and orange would read at 2.3:1 to 3.6:1: dark ambers
    // here, the current one lighter than the others.
    if (isDark(palette)) return current ? QColor(0x94, 0x58, 0x00) : QColor(0x5C, 0x43, 0x00);
    return current ? QColor(255, 149, 0, 217) : QColor(255, 204, 0, 128);
}

std::optional<QColor> currentMatchMark(const QPalette& palette) {
    // Two grounds that both keep light text at 4.5:1 cannot be 3:1 apart, so the current one is
    // outlined: a light amber at 3.5:1 against its ground and 10:1 against the page.
    if (isDark(palette)) return QColor(0xFF, 0xC0, 0x4D);
    return std::nullopt;
}

} // namespace quorvex::PaletteLook
