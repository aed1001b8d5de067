/*
 * Writes byte counts as short decimal sizes with the separators of a chosen locale. Callers that
 * give no symbols get them from a function held in one atomic pointer, or English ones while it is
 * null. Sizes below 1,000 are spelled out in bytes; larger ones climb through the units until the
 * rounded number is below 1,000.
 */
#include "Platform/ByteCountFormatter.hpp"

#include <array>
#include <atomic>
#include <cmath>

namespace quorvex::ByteCountFormatter {

namespace {

std::atomic<NumberSymbols (*)()> symbolsSource{nullptr};

} // namespace

NumberSymbols userSymbols() {
    NumberSymbols (*source)() = symbolsSource.load(std::memory_order_acquire);
    return source ? source() : NumberSymbols{};
}

void useSymbolsOf(NumberSymbols (*source)()) { symbolsSource.store(source, std::memory_order_release); }

std::string groupedDecimal(int64_t count, const NumberSymbols& symbols) {
    bool negative = count < 0;
    // Negating in unsigned arithmetic covers the lowest int64_t too: its magnitude, 2^63, does not
    // fit in int64_t.
    uint64_t magnitude = negative ? uint64_t(0) - uint64_t(count) : uint64_t(count);
    std::string digits = std::to_string(magnitude);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A separator goes before a digit when the digits left are a multiple of three: 16777216
        // has eight, so at i = 2 and i = 5.
        if (i > 0 && (digits.size() - i) % 3 == 0) text += symbols.groupSeparator;
        text.push_back(digits[i]);
    }
    return negative ? "-" + text : text;
}

std::string string(int64_t byteCount) { return string(byteCount, userSymbols()); }

std::string string(int64_t byteCount, const NumberSymbols& symbols) {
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
        // For 16,777,216 the MB pass rounds 167.77216 to 168 and gives 16.8; 999,500 rounds to
        // 1000 in KB and so moves on to 1 MB.
        double rounded = std::nearbyint(double(magnitude) / divisor * scale) / scale;
        if (rounded < 1000.0 || unit + 1 == units.size()) {
            std::string text = sign + groupedDecimal(int64_t(rounded), symbols);
            // The fraction is inexact, hence lround: 1.9 - 1 comes out just below 0.9, and
            // truncating would print 8.
            if (fractionDigits != 0 && rounded != std::floor(rounded))
                text += symbols.decimalPoint + std::to_string(std::lround((rounded - std::floor(rounded)) * 10));
            return text + " " + units[unit];
        }
        ++unit;
        divisor *= 1000.0;
    }
}

} // namespace quorvex::ByteCountFormatter
