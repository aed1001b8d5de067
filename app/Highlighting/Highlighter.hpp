#pragma once

#include <concepts>
#include <string_view>

#include "Highlighting/HighlightState.hpp"
#include "Highlighting/Token.hpp"

namespace quorvex {

// What every row highlighter provides: a type with only static functions and its own hashable
// row-boundary State. endState must give exactly the end state that tokens gives for the same
// text and start state, so rows passed over and rows drawn agree.
template <class H>
concept Highlighter = requires(std::u16string_view text, const typename H::State& state) {
    { H::normalState() } -> std::convertible_to<typename H::State>;
    { H::tokens(text, state) } -> std::same_as<TokenizedRow<typename H::State>>;
    { H::endState(text, state) } -> std::same_as<typename H::State>;
    { HighlightStateHash<typename H::State>{}(state) } -> std::convertible_to<std::size_t>;
} && std::equality_comparable<typename H::State>;

} // namespace quorvex
