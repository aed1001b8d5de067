#include "Platform/Qt/PaletteLook.hpp"

#include <QColor>
#include <QPalette>

namespace quorvex::PaletteLook {

bool isDark(const QPalette& palette) { return palette.color(QPalette::Window).lightness() < 128; }

QColor matchHighlight(const QPalette& palette, bool current) {
    // Light text on the light look's yellow and orange would read at 2.3:1 to 3.6:1: dark ambers here.
    if (isDark(palette)) return current ? QColor(0x8A, 0x5A, 0x00) : QColor(0x6B, 0x53, 0x00);
    return current ? QColor(255, 149, 0, 217) : QColor(255, 204, 0, 128);
}

} // namespace quorvex::PaletteLook
