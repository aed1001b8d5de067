#pragma once

#include <cstdint>

namespace quorvex {

// How a regular expression matches. `^` and `$` always match at line breaks.
struct RegexOptions {
    bool caseInsensitive = false;
    bool dotMatchesNewline = false;

    // The engine's compile flags for these options; only regular-expression code reads them.
    uint32_t engineFlags() const;

    friend bool operator==(const RegexOptions&, const RegexOptions&) = default;
};

} // namespace quorvex
