#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "CSV/CSVDialect.hpp"

namespace quorvex::CSVSorter {

// The table's lines reordered by one column in natural order, the header row kept first; ties
// keep their input order in both directions. Absent when isCancelled answered true. Throws
// CSVTableRefusal when a quoted field holds a line break.
std::optional<std::vector<std::string>> sorted(const std::vector<std::string>& lines, int column,
                                               const CSVDialect& dialect, bool descending,
                                               const std::function<bool()>& isCancelled);

} // namespace quorvex::CSVSorter
