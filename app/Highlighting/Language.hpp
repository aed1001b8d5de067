#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>

#include "Highlighting/Highlighter.hpp"
#include "Highlighting/HighlightState.hpp"
#include "Highlighting/Token.hpp"
#include "Platform/ByteRange.hpp"

namespace quorvex {

using RowTokens = TokenizedRow<HighlightState>;

// The record through which the rest of the system uses syntax colouring. Two records are the
// same language exactly when their identifiers are equal.
struct Language {
    using Sniffer = std::function<bool(ByteView head)>;
    using Tokenizer = std::function<RowTokens(std::u16string_view row, const HighlightState& start)>;
    using EndStateFinder = std::function<HighlightState(std::u16string_view row, const HighlightState& start)>;

    std::string identifier;
    std::string displayName;
    std::set<std::string> fileExtensions; // lower case
    std::set<std::string> fileNames;      // matched exactly, case-sensitive
    Sniffer sniffer;
    Tokenizer tokenizer;
    EndStateFinder endStateFinder;

    // A record over a row highlighter: its closures unwrap the start state for H (a state of
    // another highlighter reads as H's normal state) and wrap the end state so that a normal
    // state is always HighlightState::normal().
    template <Highlighter H>
    Language(std::type_identity<H>, std::string identifier, std::string displayName,
             std::set<std::string> fileExtensions, std::set<std::string> fileNames, Sniffer sniff = neverSniffs())
        : identifier(std::move(identifier)),
          displayName(std::move(displayName)),
          fileExtensions(std::move(fileExtensions)),
          fileNames(std::move(fileNames)),
          sniffer(std::move(sniff)),
          tokenizer([](std::u16string_view row, const HighlightState& start) {
              auto result = H::tokens(row, start.state<H>());
              return RowTokens{std::move(result.tokens), HighlightState::wrap<H>(result.endState)};
          }),
          endStateFinder([](std::u16string_view row, const HighlightState& start) {
              return HighlightState::wrap<H>(H::endState(row, start.state<H>()));
          }) {}

    Language(std::string identifier, std::string displayName, std::set<std::string> fileExtensions,
             std::set<std::string> fileNames, Sniffer sniffer, Tokenizer tokenizer, EndStateFinder endStateFinder);

    // No colouring: no tokens and the normal state for every row.
    static const Language& plain();

    static Sniffer neverSniffs() {
        return [](ByteView) { return false; };
    }

    friend bool operator==(const Language& a, const Language& b) { return a.identifier == b.identifier; }
};

} // namespace quorvex
