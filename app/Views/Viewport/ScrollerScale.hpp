#pragma once

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

namespace quorvex {

// Maps the viewport's fractional scroll row to the integer range of a scroll bar. One step is one
// row while the rows fit an int; beyond that the range is INT_MAX steps spread over all rows, so
// the last row stays reachable and the thumb sits where scrollRow is.
class ScrollerScale {
public:
    explicit ScrollerScale(double maxScrollRow) : maxScrollRow_(std::max(0.0, maxScrollRow)) {}

    bool isScaled() const { return maxScrollRow_ > double(INT_MAX); }
    int maximum() const { return isScaled() ? INT_MAX : int(std::ceil(maxScrollRow_)); }
    int value(double scrollRow) const {
        double row = std::clamp(scrollRow, 0.0, maxScrollRow_);
        if (!isScaled()) return int(std::llround(row));
        return int(std::llround(row / maxScrollRow_ * double(INT_MAX)));
    }
    double scrollRow(int value) const {
        if (!isScaled()) return std::min(double(std::max(value, 0)), maxScrollRow_);
        if (value >= INT_MAX) return maxScrollRow_;
        return std::floor(double(std::max(value, 0)) / double(INT_MAX) * maxScrollRow_);
    }

private:
    double maxScrollRow_;
};

} // namespace quorvex
