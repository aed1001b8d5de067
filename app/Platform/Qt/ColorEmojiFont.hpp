#pragma once

#include <QString>

#include <optional>

namespace quorvex {

// The font that draws emoji as colour pictures, when one is installed. Monochrome fonts that also
// have emoji (DejaVu Sans, Noto Sans Symbols2) come before it in the font system's fallbacks for
// most editor fonts, so text that shows emoji names it.
namespace ColorEmojiFont {

struct Found {
    QString family;
    // What U+FE0F (emoji presentation) is laid out as. A font that does not map that selector makes
    // the text engine take it from another font, which cuts a sequence such as a rainbow flag in
    // two unjoined pictures; a zero-width joiner, which the font maps and which its ligatures skip
    // where it joins nothing, keeps the sequence whole and is drawn as nothing.
    char16_t selectorStandIn = u'\uFE0F';
};

// Whether the family is installed and draws a smiling face in colour (not as a grey mask).
bool drawsInColor(const QString& family);

// Looked up once: the family the font configuration prefers for emoji when it draws in colour,
// else the first installed family named for emoji that does; none when there is no such font.
const std::optional<Found>& installed();

} // namespace ColorEmojiFont
} // namespace quorvex
