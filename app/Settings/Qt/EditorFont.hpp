#pragma once

#include <optional>
#include <string>

#include <QFont>
#include <QStringList>

namespace quorvex {

// The fonts the editor may draw with.
namespace EditorFont {

// The installed families whose glyphs all advance alike, measured rather than taken from what the
// family reports (some report themselves proportional and are not, and the reverse), sorted as a
// file manager sorts names: case-insensitive, digits compared as numbers.
QStringList monospacedFamilies();

// Whether the family is installed: the font system answers with that family, not a substitute.
bool isInstalled(const QString& family);
// Whether the font draws the letters, digits and punctuation of text itself, each as wide as the
// others when laid out as the editor lays them out (with fallback fonts for what it lacks).
bool isMonospaced(const QFont& font);

// The editor font: the family when it is installed and monospaced, else the system's fixed font,
// at the given size in points (device-independent pixels).
QFont font(const std::optional<std::string>& family, double pointSize);

} // namespace EditorFont
} // namespace quorvex
