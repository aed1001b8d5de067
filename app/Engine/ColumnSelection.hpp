#pragma once

#include <cstdint>

namespace quorvex {

// A rectangular selection: visual rows, and horizontal positions in points within the text.
struct ColumnSelection {
    int64_t anchorRow = 0;
    int64_t activeRow = 0;
    double anchorX = 0;
    double activeX = 0;
    friend constexpr bool operator==(const ColumnSelection&, const ColumnSelection&) = default;
};

} // namespace quorvex
