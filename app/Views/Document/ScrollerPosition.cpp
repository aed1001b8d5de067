/*
 * Translates between a viewport's scroll row and a scroller's knob in both directions, from the
 * arguments alone: one function gives the knob's size and place, the other the row a hit leads to.
 */
#include "Views/Document/ScrollerPosition.hpp"

#include <algorithm>

namespace quorvex {

ScrollerPosition ScrollerPosition::of(int64_t totalRows, int64_t rowsPerPage, double scrollRow, double maxScrollRow) {
    if (rowsPerPage >= totalRows) return {};
    return {true, double(rowsPerPage) / double(totalRows), maxScrollRow > 0 ? scrollRow / maxScrollRow : 0};
}

double ScrollerPosition::targetRow(Hit hit, double value, double scrollRow, int64_t rowsPerPage, double maxScrollRow) {
    // A page step keeps one row of overlap: 40 visible rows move by 39, and a single row still
    // moves by 1.
    double page = double(std::max<int64_t>(rowsPerPage - 1, 1));
    switch (hit) {
    case Hit::decrementPage: return scrollRow - page;
    case Hit::incrementPage: return scrollRow + page;
    case Hit::decrementLine: return scrollRow - 1;
    case Hit::incrementLine: return scrollRow + 1;
    case Hit::knob: return value * maxScrollRow;
    }
    return scrollRow;
}

} // namespace quorvex
