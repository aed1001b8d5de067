#pragma once

#include "Settings/AppSettings.hpp"

namespace quorvex {

// The application's light and dark looks. "System" is the palette the platform gave the
// application when it started; the views pick their colours from the palette's lightness, and the
// application's style (installed with the first look) draws what the platform's would leave unseen
// in the dark one.
namespace AppearancePalette {

void apply(AppSettings::Appearance appearance);

} // namespace AppearancePalette

} // namespace quorvex
