/*
 * Defines the constructor that takes ready-made closures instead of a highlighter type, and uses
 * it for the plain-text record.
 */
#include "Highlighting/Language.hpp"

namespace quorvex {

Language::Language(std::string identifier, std::string displayName, std::set<std::string> fileExtensions,
                   std::set<std::string> fileNames, Sniffer sniffer, Tokenizer tokenizer,
                   EndStateFinder endStateFinder)
    : identifier(std::move(identifier)),
      displayName(std::move(displayName)),
      fileExtensions(std::move(fileExtensions)),
      fileNames(std::move(fileNames)),
      sniffer(std::move(sniffer)),
      tokenizer(std::move(tokenizer)),
      endStateFinder(std::move(endStateFinder)) {}

const Language& Language::plain() {
    // Its sniffer rejects everything and its name sets are empty, so detection can reach this
    // record only as an explicit fallback.
    static const Language language(
        "plain", "Plain Text", {}, {}, neverSniffs(),
        [](std::u16string_view, const HighlightState&) { return RowTokens{}; },
        [](std::u16string_view, const HighlightState&) { return HighlightState::normal(); });
    return language;
}

} // namespace quorvex
