#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Highlighting/HighlightState.hpp"
#include "Highlighting/Token.hpp"

namespace quorvex {

// Colours SQL rows for the common dialects at once: keywords and type names (any case), the
// literals NULL, TRUE and FALSE, comments, strings, dollar quotes, quoted identifiers,
// parameters and variables, numbers and operators. Block comments, single-quoted strings and
// dollar-quoted strings carry over a row end.
struct SQLHighlighter {
    SQLHighlighter() = delete;

    struct State {
        enum class Kind : uint8_t { normal, blockComment, singleQuotedString, dollarQuotedString };
        Kind kind = Kind::normal;
        std::u16string delimiter; // the whole opening delimiter of a dollar quote, both "$" included

        static State normal() { return {}; }
        static State blockComment() { return {Kind::blockComment, {}}; }
        static State singleQuotedString() { return {Kind::singleQuotedString, {}}; }
        static State dollarQuotedString(std::u16string delimiter) {
            return {Kind::dollarQuotedString, std::move(delimiter)};
        }
        std::size_t hash() const {
            return combineHashes(static_cast<std::size_t>(kind), std::hash<std::u16string>{}(delimiter));
        }
        friend bool operator==(const State&, const State&) = default;
    };

    static State normalState() { return State::normal(); }
    static TokenizedRow<State> tokens(std::u16string_view text, State startState);
    // Every construct must be recognised to know where comments and strings begin, so this
    // runs the same row scan and keeps only its state.
    static State endState(std::u16string_view text, State start);
};

} // namespace quorvex
