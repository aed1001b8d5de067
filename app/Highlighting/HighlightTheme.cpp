/*
 * Holds the one standard theme and flattens a row's tokens, which may overlap, into a sequence of
 * runs. The theme is filled once by mapping token kinds to palette colours and flags. For a row,
 * each token is painted into two per-unit arrays, one for colour and one for flags, and a single
 * pass then cuts the row wherever neighbouring units differ. Painting in list order is what lets a
 * later token override an earlier one without comparing ranges.
 */
#include "Highlighting/HighlightTheme.hpp"

#include <algorithm>

namespace quorvex {

const HighlightTheme& HighlightTheme::standard() {
    // A function-local static, so the table is built on the first call only, and callers share one
    // const instance by reference.
    static const HighlightTheme theme = [] {
        using namespace SyntaxColor;
        HighlightTheme made;
        auto set = [&](TokenKind kind, std::optional<Name> colorName, bool bold = false, bool struck = false) {
            TokenStyle style;
            if (colorName) style.color = color(*colorName);
            style.isBold = bold;
            style.isStruckThrough = struck;
            made.styles[static_cast<std::size_t>(kind)] = style;
        };
        set(TokenKind::punctuation, punctuation);
        set(TokenKind::comment, comment);
        set(TokenKind::string, string);
        set(TokenKind::number, number);
        set(TokenKind::literal, keyword);
        set(TokenKind::keyword, keyword);
        set(TokenKind::variable, name);
        set(TokenKind::key, name);
        set(TokenKind::tag, name);
        set(TokenKind::attributeName, attribute);
        set(TokenKind::attributeValue, string);
        set(TokenKind::declaration, declaration);
        set(TokenKind::anchor, declaration);
        set(TokenKind::heading, name, true);
        set(TokenKind::code, attribute);
        set(TokenKind::emphasis, keyword);
        set(TokenKind::strong, std::nullopt, true);
        set(TokenKind::strikethrough, std::nullopt, false, true);
        set(TokenKind::linkText, linkText);
        set(TokenKind::url, url);
        set(TokenKind::blockquote, comment);
        return made;
    }();
    return theme;
}

std::vector<StyledRun> HighlightTheme::styledRuns(int64_t rowLength, const std::vector<Token>& tokens) const {
    std::vector<StyledRun> runs;
    if (rowLength <= 0) return runs;
    // Per code unit: the colour (by table index, -1 for the base colour) and two flags.
    constexpr int8_t baseColor = -1;
    // The distinct colours met in this row, in order of first use; colorAt holds indexes into it.
    // An index must fit int8_t, and the standard theme needs at most ten.
    std::vector<DynamicColor> colors;
    std::vector<int8_t> colorAt(static_cast<std::size_t>(rowLength), baseColor);
    std::vector<uint8_t> flagsAt(static_cast<std::size_t>(rowLength), 0);
    constexpr uint8_t bold = 1, struck = 2;
    for (const Token& token : tokens) {
        const auto& tokenStyle = style(token.kind);
        if (!tokenStyle) continue;
        int64_t lower = std::clamp<int64_t>(token.range.lowerBound.value, 0, rowLength);
        // Clamping against lower rather than 0 keeps upper from falling below it, so a range
        // wholly outside the row becomes empty. With rowLength 10, [8, 15) becomes [8, 10) and
        // [12, 15) becomes [10, 10), which is skipped.
        int64_t upper = std::clamp<int64_t>(token.range.upperBound.value, lower, rowLength);
        if (upper == lower) continue;
        if (tokenStyle->color) {
            auto found = std::find(colors.begin(), colors.end(), *tokenStyle->color);
            if (found == colors.end()) found = colors.insert(colors.end(), *tokenStyle->color);
            auto index = static_cast<int8_t>(found - colors.begin());
            std::fill(colorAt.begin() + lower, colorAt.begin() + upper, index);
        }
        uint8_t flags = (tokenStyle->isBold ? bold : 0) | (tokenStyle->isStruckThrough ? struck : 0);
        if (flags) {
            for (int64_t i = lower; i < upper; ++i) flagsAt[static_cast<std::size_t>(i)] |= flags;
        }
    }
    int64_t start = 0;
    // Runs one step past the last unit so that the final run is closed too. A bold heading over
    // [0, 5) with punctuation over [0, 1) gives [0, 1) in the punctuation colour and [1, 5) in the
    // name colour, both bold.
    for (int64_t i = 1; i <= rowLength; ++i) {
        auto previous = static_cast<std::size_t>(i - 1);
        // The bound is tested first because previous + 1 is outside both arrays when i equals
        // rowLength.
        if (i < rowLength && colorAt[previous] == colorAt[previous + 1] && flagsAt[previous] == flagsAt[previous + 1]) {
            continue;
        }
        StyledRun run;
        run.range = UTF16Range::between(start, i);
        if (colorAt[previous] != baseColor) run.color = colors[static_cast<std::size_t>(colorAt[previous])];
        run.isBold = flagsAt[previous] & bold;
        run.isStruckThrough = flagsAt[previous] & struck;
        runs.push_back(run);
        start = i;
    }
    return runs;
}

} // namespace quorvex
