#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "Highlighting/RowScanner.hpp"
#include "Highlighting/Token.hpp"

namespace quorvex {

// Colours JSON rows, comments ("//", "/* */") included. A quoted string followed on the same
// row by a colon is a key. Only an open block comment carries over to the next row.
struct JSONHighlighter {
    JSONHighlighter() = delete;

    enum class State : uint8_t { normal, blockComment };

    static State normalState() { return State::normal; }
    static TokenizedRow<State> tokens(std::u16string_view text, State startState);
    static State endState(std::u16string_view text, State start);
    // The tokens of a row scanned from the normal state.
    static std::vector<Token> tokens(std::u16string_view text);

private:
    // Scans from `from` to the end of the row in the normal state; answers the end state.
    static State scanRow(const RowScanner& row, int64_t from, std::vector<Token>& into);
    // At an opening double quote; answers the offset just after the string.
    static int64_t scanString(const RowScanner& row, int64_t from, std::vector<Token>& into);
    struct StringEnd {
        int64_t end;
        bool closed;
    };
    static StringEnd skipString(const RowScanner& row, int64_t from);
};

} // namespace quorvex
