#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Platform/TextCoordinates.hpp"

namespace quorvex {

// What a highlighter reports about a stretch of a row. The order is fixed: the theme's style
// table is indexed by it.
enum class TokenKind : uint8_t {
    punctuation,
    comment,
    string,
    number,
    literal,
    keyword,
    variable,
    key,
    tag,
    attributeName,
    attributeValue,
    declaration,
    anchor,
    heading,
    code,
    emphasis,
    strong,
    strikethrough,
    linkText,
    url,
    blockquote,
};

inline constexpr int tokenKindCount = 21;

struct Token {
    TokenKind kind = TokenKind::punctuation;
    UTF16Range range; // within the row's text

    friend constexpr bool operator==(const Token&, const Token&) = default;
};

// Room reserved for a row's tokens up front: most rows have fewer, and growing a vector from
// empty costs several allocations per row.
inline constexpr std::size_t typicalTokensPerRow = 16;

// A row's tokens, in the order the highlighter found them, and the state at the row's end.
template <class State>
struct TokenizedRow {
    std::vector<Token> tokens;
    State endState{};

    friend bool operator==(const TokenizedRow&, const TokenizedRow&) = default;
};

} // namespace quorvex
