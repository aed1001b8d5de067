/*
 * Turns the options into ICU compile flags, starting from multiline mode, which is always on.
 */
#include "Search/RegexOptions.hpp"

#include <unicode/uregex.h>

namespace quorvex {

uint32_t RegexOptions::engineFlags() const {
    uint32_t flags = UREGEX_MULTILINE;
    if (caseInsensitive) flags |= UREGEX_CASE_INSENSITIVE;
    if (dotMatchesNewline) flags |= UREGEX_DOTALL;
    return flags;
}

} // namespace quorvex
