#pragma once

#include <cstdint>

namespace quorvex {

// The document view's own scroller over a viewport that scrolls by fractional rows: the knob is a
// fraction of the maximum row, so the same mapping serves a document of any length.
struct ScrollerPosition {
    bool enabled = false;
    double knobProportion = 1;
    double value = 0; // 0 ... 1

    static ScrollerPosition of(int64_t totalRows, int64_t rowsPerPage, double scrollRow, double maxScrollRow);

    enum class Hit { decrementPage, incrementPage, decrementLine, incrementLine, knob };
    // The row a hit on the scroller asks for (the viewport clamps it); value is the knob's new
    // place for a knob hit.
    static double targetRow(Hit hit, double value, double scrollRow, int64_t rowsPerPage, double maxScrollRow);
};

} // namespace quorvex
