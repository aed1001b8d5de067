#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "Highlighting/HighlightState.hpp"
#include "Highlighting/RowScanner.hpp"
#include "Highlighting/Token.hpp"

namespace quorvex {

// Colours YAML rows: document separators, sequence dashes, keys, quoted strings, comments,
// tags, anchors, aliases, literal words, numbers and block scalar indicators. The rows of a
// literal or folded block scalar are strings; the open block scalar and the indentation of
// the row that opened it carry over.
struct YAMLHighlighter {
    YAMLHighlighter() = delete;

    struct State {
        enum class Kind : uint8_t { normal, blockScalar };
        Kind kind = Kind::normal;
        int64_t indent = 0; // leading spaces of the row that opened the block scalar

        static State normal() { return {}; }
        static State blockScalar(int64_t indent) { return {Kind::blockScalar, indent}; }
        std::size_t hash() const { return combineHashes(static_cast<std::size_t>(kind), std::hash<int64_t>{}(indent)); }
        friend bool operator==(const State&, const State&) = default;
    };

    static State normalState() { return State::normal(); }
    static TokenizedRow<State> tokens(std::u16string_view text, State startState);
    static State endState(std::u16string_view text, State start);
    // The tokens of one row outside any block scalar.
    static std::vector<Token> tokens(std::u16string_view text);

private:
    static bool isDocumentSeparator(const RowScanner& row);
    static bool opensBlockScalar(const RowScanner& row);
    static bool continuesBlockScalar(const RowScanner& row, int64_t parentIndent);
    static void scanKey(const RowScanner& row, int64_t colon, std::vector<Token>& into);
    static std::optional<int64_t> matchLiteral(const RowScanner& row, int64_t from);
    static State rowEndState(const RowScanner& row, State start, bool& continuesScalar);
};

} // namespace quorvex
