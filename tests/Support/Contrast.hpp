#pragma once

#include <QColor>

#include <algorithm>
#include <cmath>

namespace quorvex::testing {

// WCAG's contrast of two colours: 1 for one colour, 21 for black on white.
inline double contrast(const QColor& one, const QColor& other) {
    auto luminance = [](const QColor& colour) {
        auto linear = [](double value) { return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
    };
    const double first = luminance(one), second = luminance(other);
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

} // namespace quorvex::testing
