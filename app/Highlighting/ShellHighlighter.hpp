#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Highlighting/HighlightState.hpp"
#include "Highlighting/Token.hpp"

namespace quorvex {

// Colours shell script rows. Besides strings, comments, expansions and operators it follows a
// simple command's grammar within the row, so reserved words count only in command position,
// assignments before a command are seen, and loop variables and function names are marked.
// Open quoted strings and here-document bodies carry over a row end.
struct ShellHighlighter {
    ShellHighlighter() = delete;

    struct State {
        enum class Kind : uint8_t { normal, singleQuotedString, doubleQuotedString, hereDocument };
        Kind kind = Kind::normal;
        std::u16string delimiter; // here-document only
        bool stripsTabs = false;  // "<<-": leading tabs of body rows are ignored
        bool expands = false;     // unquoted delimiter: the body expands parameters

        static State normal() { return {}; }
        static State singleQuotedString() { return {Kind::singleQuotedString, {}, false, false}; }
        static State doubleQuotedString() { return {Kind::doubleQuotedString, {}, false, false}; }
        static State hereDocument(std::u16string delimiter, bool stripsTabs, bool expands) {
            return {Kind::hereDocument, std::move(delimiter), stripsTabs, expands};
        }
        std::size_t hash() const {
            std::size_t seed = combineHashes(static_cast<std::size_t>(kind), std::hash<std::u16string>{}(delimiter));
            return combineHashes(seed, (stripsTabs ? 1u : 0u) | (expands ? 2u : 0u));
        }
        friend bool operator==(const State&, const State&) = default;
    };

    static State normalState() { return State::normal(); }
    static TokenizedRow<State> tokens(std::u16string_view text, State startState);
    // The end state needs the same full row scan as the tokens; only its state is kept.
    static State endState(std::u16string_view text, State start);
};

} // namespace quorvex
