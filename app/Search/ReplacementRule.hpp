#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Platform/ByteRange.hpp"
#include "Storage/TextEncoding.hpp"

namespace quorvex {

// A literal Replace All rule with both texts ready in the document's encoding, so neither the
// display nor the writer encodes per match. Neither text holds an LF, so no match spans lines.
struct ReplacementRule {
    std::string pattern;
    std::string replacement;
    TextEncoding encoding;
    Bytes patternBytes;     // never empty
    Bytes replacementBytes; // may be empty

    // Absent when the pattern is empty, either text holds an LF, or either cannot be encoded
    // without loss (the caller reports "Invalid pattern").
    static std::optional<ReplacementRule> make(std::string_view pattern, std::string_view replacement,
                                               TextEncoding encoding);

    friend bool operator==(const ReplacementRule& a, const ReplacementRule& b) {
        return a.pattern == b.pattern && a.replacement == b.replacement && a.encoding.kind() == b.encoding.kind() &&
               a.patternBytes == b.patternBytes && a.replacementBytes == b.replacementBytes;
    }
};

} // namespace quorvex
