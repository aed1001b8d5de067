#include "Platform/ByteCountFormatter.hpp"

#include <array>
#include <cmath>
#include <cstdio>

namespace quorvex::ByteCountFormatter {

std::string groupedDecimal(int64_t count) {
    bool negative = count < 0;
    uint64_t magnitude = negative ? uint64_t(0) - uint64_t(count) : uint64_t(count);
    std::string digits = std::to_string(magnitude);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) text.push_back(',');
        text.push_back(digits[i]);
    }
    return negative ? "-" + text : text;
}

std::string string(int64_t byteCount) {
    if (byteCount == 0) return "0 bytes";
    bool negative = byteCount < 0;
    uint64_t magnitude = negative ? uint64_t(0) - uint64_t(byteCount) : uint64_t(byteCount);
    std::string sign = negative ? "-" : "";
    if (magnitude == 1) return sign + "1 byte";
    if (magnitude < 1000) return sign + std::to_string(magnitude) + " bytes";

    static constexpr std::array<const char*, 6> units = {"KB", "MB", "GB", "TB", "PB", "EB"};
    // Find the unit, moving up when rounding would print 1,000 of the smaller one.
    std::size_t unit = 0;
    double divisor = 1000.0;
    for (;;) {
        int fractionDigits = unit == 0 ? 0 : 1;
        double scale = fractionDigits == 0 ? 1.0 : 10.0;
        double rounded = std::nearbyint(double(magnitude) / divisor * scale) / scale;
        if (rounded < 1000.0 || unit + 1 == units.size()) {
            char text[64];
            if (fractionDigits == 0 || rounded == std::floor(rounded))
                std::snprintf(text, sizeof text, "%s %s", groupedDecimal(int64_t(rounded)).c_str(), units[unit]);
            else
                std::snprintf(text, sizeof text, "%s.%d %s", groupedDecimal(int64_t(rounded)).c_str(),
                              int(std::lround((rounded - std::floor(rounded)) * 10)), units[unit]);
            return sign + text;
        }
        ++unit;
        divisor *= 1000.0;
    }
}

} // namespace quorvex::ByteCountFormatter
