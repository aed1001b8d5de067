#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "Editing/LineDocument.hpp"
#include "Editing/LineKeyMaker.hpp"

namespace quorvex::LineSetOperation {

// Combines lines with other by key. Results hold input lines exactly as they stand; absent when
// isCancelled answered true. Throws LineProcessor::ProcessingError for a key pattern that does not
// compile, before any line is looked at.
std::optional<LineList> apply(SetOperationKind kind, const LineList& to, const LineList& other,
                              const LineMatchOptions& options, const CancellationQuery& isCancelled = {});

// A keep predicate for streaming subtract and intersect one line at a time; absent for union and
// symmetric difference (decided before anything else, so those never throw).
using LineFilter = std::function<bool(std::string_view line)>;
std::optional<LineFilter> filter(SetOperationKind kind, const LineList& other, const LineMatchOptions& options);

} // namespace quorvex::LineSetOperation
