#include "Platform/Qt/PaletteLook.hpp"

#include <QPalette>

namespace quorvex::PaletteLook {

bool isDark(const QPalette& palette) { return palette.color(QPalette::Window).lightness() < 128; }

} // namespace quorvex::PaletteLook
