/*
 * Checks a pattern and its replacement, encodes both once and keeps the bytes beside the texts.
 */
#include "Search/ReplacementRule.hpp"

namespace quorvex {

std::optional<ReplacementRule> ReplacementRule::make(std::string_view pattern, std::string_view replacement,
                                                     TextEncoding encoding) {
    if (pattern.empty() || pattern.find('\n') != std::string_view::npos ||
        replacement.find('\n') != std::string_view::npos) {
        return std::nullopt;
    }
    std::optional<Bytes> patternBytes = encoding.encode(pattern);
    std::optional<Bytes> replacementBytes = encoding.encode(replacement);
    // An empty replacement passes; only the pattern must yield bytes.
    if (!patternBytes || !replacementBytes || patternBytes->empty()) return std::nullopt;
    // The views are copied into owned strings, so the rule can outlive the caller's text.
    return ReplacementRule{std::string(pattern), std::string(replacement), encoding, std::move(*patternBytes),
                           std::move(*replacementBytes)};
}

} // namespace quorvex
