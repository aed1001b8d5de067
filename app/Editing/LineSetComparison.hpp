#pragma once

#include <optional>

#include "Editing/LineClasses.hpp"
#include "Editing/LineDocument.hpp"
#include "Editing/LineKeyMaker.hpp"

namespace quorvex {

// Two line lists split by key into what only the first has, what only the second has and what both
// have; one line per key, each an input line unchanged.
struct LineSetComparison {
    LineList onlyInFirst;
    LineList onlyInSecond;
    LineList inBoth; // always the first list's line

    // Absent when isCancelled answered true. Throws LineProcessor::ProcessingError for a key pattern
    // that does not compile, before any line is looked at.
    static std::optional<LineSetComparison> compare(const LineList& first, const LineList& second,
                                                    const LineMatchOptions& options,
                                                    const CancellationQuery& isCancelled = {});
    // The same over lines already numbered by key (classes of first and second).
    static std::optional<LineSetComparison> compareNumbered(const LineList& first, const LineList& second,
                                                            const LineClasses& classes,
                                                            const CancellationQuery& isCancelled = {});
};

} // namespace quorvex
