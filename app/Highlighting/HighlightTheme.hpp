#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "Highlighting/Token.hpp"

namespace quorvex {

enum class Appearance { light, dark };

// An sRGB colour with a value for each appearance, resolved when a row is drawn, so that a
// change of appearance needs nothing rebuilt.
struct DynamicColor {
    uint32_t dark = 0;  // 0x00RRGGBB
    uint32_t light = 0; // 0x00RRGGBB

    uint32_t resolved(Appearance appearance) const { return appearance == Appearance::dark ? dark : light; }
    friend constexpr bool operator==(DynamicColor, DynamicColor) = default;
};

// The ten colours of the theme.
namespace SyntaxColor {
enum Name : uint8_t { punctuation, comment, string, number, keyword, name, attribute, declaration, linkText, url };
inline constexpr int count = 10;
// Dark value first, in the order of Name.
inline constexpr std::array<std::array<uint32_t, 2>, count> table{{
    {0x98989D, 0x6E6E73},
    {0x8A99A6, 0x5D6C79},
    {0xFC6A5D, 0xC41A16},
    {0xD0BF69, 0x1C00CF},
    {0xFC5FA3, 0x9B2393},
    {0x41A1C0, 0x0F68A0},
    {0xBF8555, 0x815F03},
    {0xFD8F3F, 0x643820},
    {0x5DD8FF, 0x0B4F79},
    {0x6E9BFF, 0x0E0EFF},
}};
constexpr DynamicColor color(Name colorName) {
    return {table[colorName][0], table[colorName][1]};
}
} // namespace SyntaxColor

struct TokenStyle {
    std::optional<DynamicColor> color; // none keeps the row's base text colour
    bool isBold = false;
    bool isStruckThrough = false;

    friend bool operator==(const TokenStyle&, const TokenStyle&) = default;
};

// A stretch of a row with uniform attributes on top of the row's base style (editor font,
// system text colour, paragraph style), which the view supplies.
struct StyledRun {
    UTF16Range range;
    std::optional<DynamicColor> color; // none: the base text colour
    bool isBold = false;
    bool isStruckThrough = false;

    friend bool operator==(const StyledRun&, const StyledRun&) = default;
};

// Turns a row's tokens into styled runs. Value type; one standard theme.
struct HighlightTheme {
    // Indexed by TokenKind; a kind without a style adds no attribute.
    std::array<std::optional<TokenStyle>, tokenKindCount> styles;

    static const HighlightTheme& standard();

    const std::optional<TokenStyle>& style(TokenKind kind) const { return styles[static_cast<std::size_t>(kind)]; }

    // Runs covering [0, rowLength) in order, adjacent runs differing in some attribute. Tokens
    // apply in list order, each attribute on its own: a later colour wins where tokens
    // overlap; bold and strike-through accumulate (no kind removes them). Empty token ranges
    // add nothing; a range reaching outside the row is clipped to it.
    std::vector<StyledRun> styledRuns(int64_t rowLength, const std::vector<Token>& tokens) const;
};

} // namespace quorvex
