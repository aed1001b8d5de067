#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Search/RegexOptions.hpp"

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

namespace quorvex {

// What one regular-expression match becomes under a replacement template ("$0", "$1",
// "${name}", a backslash taking the next character literally), as the engine expands it.
class ReplacementExpansion {
public:
    // None when the pattern does not compile with options.
    static std::optional<ReplacementExpansion> make(std::string_view pattern, RegexOptions options);

    // The expansion of template for the match that covers the whole of matchText; none when the
    // expression, applied to that text alone, does not match all of it.
    std::optional<std::u16string> expand(std::u16string_view matchText, std::u16string_view templateText) const;
    // The same for the match [matchStart, matchEnd) of a longer text, for expressions that look
    // at what surrounds a match (anchors, lookaround, word boundaries); none when the expression
    // does not match exactly there.
    std::optional<std::u16string> expand(std::u16string_view context, int64_t matchStart, int64_t matchEnd,
                                         std::u16string_view templateText) const;

private:
    std::shared_ptr<const icu::RegexPattern> expression_;
};

} // namespace quorvex
