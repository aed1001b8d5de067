#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/uversion.h>

#include "Platform/ByteRange.hpp"
#include "Search/RegexOptions.hpp"

U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

namespace quorvex {

// A regular-expression Replace All rule: the pattern compiled once (ICU syntax, with its
// RegexOptions) and the replacement template split once into literal bytes and group
// references. An immutable value that may be shared between threads and reused.
struct RegexReplacementRule {
    // One piece of the expanded replacement: literal UTF-8 bytes, or capture group `group`.
    struct TemplatePart {
        Bytes literal;
        int32_t group = -1; // >= 0 for a group reference
    };

    std::string pattern;
    std::string templateText;
    RegexOptions options;
    std::shared_ptr<const icu::RegexPattern> expression;
    std::vector<TemplatePart> parts;
    int32_t groupCount = 0;

    // Absent for an empty pattern or one that does not compile (callers show "Invalid pattern").
    static std::optional<RegexReplacementRule> make(std::string_view pattern, std::string_view templateText,
                                                    RegexOptions options);

    // The template's parts: $n names group n (further digits are taken while the number still
    // names a group; a group beyond the pattern's inserts nothing), a backslash makes the next
    // character literal, and any other $ stands for itself.
    static std::vector<TemplatePart> parseTemplate(std::string_view templateText, int32_t groupCount);
};

} // namespace quorvex
