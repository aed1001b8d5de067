#pragma once

class QPalette;

namespace quorvex {

// Which look a palette gives, decided in one place for every window: the dark look is the one
// whose window colour is dark.
namespace PaletteLook {

bool isDark(const QPalette& palette);

} // namespace PaletteLook

} // namespace quorvex
