#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Editing/LineDocument.hpp"
#include "Editing/LineKeyMaker.hpp"

namespace quorvex {

// The lines of two lists numbered by key: lines whose keys are equal share a number and lines
// whose keys differ never do. Each key's bytes are looked at once, while numbering; comparisons
// afterwards work on the numbers alone, so two large lists need not stay resident to be compared.
struct LineClasses {
    std::vector<uint32_t> first;  // per line of the first list
    std::vector<uint32_t> second; // per line of the second list
    std::size_t count = 0;        // numbers run from 0 to count - 1

    // Pages of the two lists handed back while numbering (see PageRelease); either may be empty.
    struct Paging {
        PageRelease first;
        PageRelease second;
    };

    // Keys by maker (canonical keys with default options). Absent when isCancelled answered
    // true; asked every few thousand lines, on this thread. Up to 2^32 - 1 distinct keys.
    static std::optional<LineClasses> number(const LineList& first, const LineList& second,
                                             const LineKeyMaker& maker, const CancellationQuery& isCancelled = {},
                                             const Paging& paging = {});
};

} // namespace quorvex
