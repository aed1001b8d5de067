/*
 * Compiles a search expression once with ICU, then works out what single matches turn into under a
 * replacement template. expand() finds the match again in the text it is given, insists that it
 * covers the expected range, and lets ICU fill in the template. Failures at either stage come back
 * as an empty optional.
 */
#include "Views/Find/ReplacementExpansion.hpp"

#include <unicode/regex.h>

namespace quorvex {

std::optional<ReplacementExpansion> ReplacementExpansion::make(std::string_view pattern, RegexOptions options) {
    if (pattern.empty()) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    icu::UnicodeString source = icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), int32_t(pattern.size())));
    // Copies of the expansion share this one compiled pattern; each expand() call makes its own
    // matcher from it.
    std::shared_ptr<const icu::RegexPattern> expression(
        icu::RegexPattern::compile(source, options.engineFlags(), parseError, status));
    if (U_FAILURE(status) || !expression) return std::nullopt;
    ReplacementExpansion expansion;
    expansion.expression_ = std::move(expression);
    return expansion;
}

std::optional<std::u16string> ReplacementExpansion::expand(std::u16string_view matchText,
                                                           std::u16string_view templateText) const {
    return expand(matchText, 0, int64_t(matchText.size()), templateText);
}

std::optional<std::u16string> ReplacementExpansion::expand(std::u16string_view context, int64_t matchStart,
                                                           int64_t matchEnd, std::u16string_view templateText) const {
    UErrorCode status = U_ZERO_ERROR;
    // The matcher keeps a reference to its input, which must outlive it.
    icu::UnicodeString input(context.data(), int32_t(context.size()));
    std::unique_ptr<icu::RegexMatcher> matcher(expression_->matcher(input, status));
    if (U_FAILURE(status)) return std::nullopt;
    // find() searches onwards from matchStart and may stop at a later or shorter match, so both
    // ends are compared below.
    if (!matcher->find(matchStart, status) || U_FAILURE(status)) return std::nullopt;
    if (matcher->start(status) != matchStart || matcher->end(status) != matchEnd || U_FAILURE(status))
        return std::nullopt;
    icu::UnicodeString replacement(templateText.data(), int32_t(templateText.size()));
    icu::UnicodeString result;
    // With "foo bar", match [4, 7) and template "<$0>", result becomes "foo <bar>"; dropping the
    // first 4 units leaves "<bar>". A template that refers to a group the expression lacks fails
    // here.
    matcher->appendReplacement(result, replacement, status);
    if (U_FAILURE(status) || result.length() < matchStart) return std::nullopt;
    // find() began from a reset matcher, so the input before the match was copied first.
    return std::u16string(reinterpret_cast<const char16_t*>(result.getBuffer()) + matchStart,
                          std::size_t(result.length() - matchStart));
}

} // namespace quorvex
