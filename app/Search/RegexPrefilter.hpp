#pragma once

#include <string_view>

#include "Platform/ByteRange.hpp"

namespace quorvex {

// What a quick look at a regular expression proves about its matches, so that a scan can skip
// text that cannot hold one: whether no match can contain an LF, and an ASCII string that every
// match contains. The analysis understands a common subset of the syntax; anything else (inline
// options, Unicode properties, negated classes, hexadecimal escapes …) proves nothing, and the
// whole text is matched as usual.
struct RegexPrefilter {
    bool lineBounded = false;
    Bytes requiredLiteral;

    bool usable() const { return lineBounded && !requiredLiteral.empty(); }

    static RegexPrefilter analyze(std::string_view pattern, bool caseSensitive, bool dotMatchesNewline);
};

} // namespace quorvex
