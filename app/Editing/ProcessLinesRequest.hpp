#pragma once

#include <variant>

#include "Editing/LineKeyMaker.hpp"
#include "Editing/LineProcessor.hpp"
#include "Editing/OtherLineList.hpp"

namespace quorvex {

// What the Process Lines sheet hands back: an operation on the document's lines, or a set
// operation against a list that is not loaded yet.
namespace ProcessLinesRequests {
struct Operation {
    LineOperation operation;
};
struct SetOperation {
    SetOperationKind kind = SetOperationKind::subtract;
    OtherLineList other;
    LineMatchOptions options;
};
} // namespace ProcessLinesRequests

using ProcessLinesRequest = std::variant<ProcessLinesRequests::Operation, ProcessLinesRequests::SetOperation>;

} // namespace quorvex
