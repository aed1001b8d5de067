#pragma once

#include <optional>

#include <QColor>

class QPalette;

namespace quorvex {

// Which look a palette gives, decided in one place for every window: the dark look is the one
// whose window colour is dark.
namespace PaletteLook {

bool isDark(const QPalette& palette);

// The ground of a search match in the text (the current one stands out): the text's colour stays
// readable on it, at 4.5:1 at least in either look.
QColor matchHighlight(const QPalette& palette, bool current);

// The outline drawn around the current match where its ground alone tells it from the others by
// little more than hue; none where it needs no outline.
std::optional<QColor> currentMatchMark(const QPalette& palette);

} // namespace PaletteLook

} // namespace quorvex
