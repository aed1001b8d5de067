#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "Highlighting/RowScanner.hpp"
#include "Highlighting/Token.hpp"

namespace quorvex {

// Colours the markup of XML rows: tags, attributes, comments, processing instructions and
// declarations; character data gets no tokens. Only an open comment carries over a row end.
struct XMLHighlighter {
    XMLHighlighter() = delete;

    enum class State : uint8_t { normal, blockComment };

    static State normalState() { return State::normal; }
    static TokenizedRow<State> tokens(std::u16string_view text, State startState);
    static State endState(std::u16string_view text, State start);
    // The tokens of a row scanned from the normal state.
    static std::vector<Token> tokens(std::u16string_view text);

private:
    static void scanRow(const RowScanner& row, int64_t from, std::vector<Token>& into);
    static int64_t scanMarkup(const RowScanner& row, int64_t from, std::vector<Token>& into);
    static int64_t scanTag(const RowScanner& row, int64_t from, std::vector<Token>& into);
    static int64_t scanAttributeName(const RowScanner& row, int64_t from, std::vector<Token>& into);
    // A plain text search for comment openers and closers, independent of all other markup.
    static State commentSearch(const RowScanner& row, int64_t from);
};

} // namespace quorvex
