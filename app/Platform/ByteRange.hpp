/*
 * Supplies a half-open byte range and the conversions between text and raw bytes. byteView and
 * stringView reinterpret the same memory, so the caller must keep it alive while the view is in
 * use. toBytes makes a copy of its own.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace quorvex {

// Half-open range of byte offsets [lowerBound, upperBound).
struct ByteRange {
    int64_t lowerBound = 0;
    int64_t upperBound = 0;

    constexpr int64_t count() const { return upperBound - lowerBound; }
    constexpr bool isEmpty() const { return upperBound <= lowerBound; }
    constexpr bool contains(int64_t offset) const { return offset >= lowerBound && offset < upperBound; }
    // Ranges that only touch do not overlap: for [0, 4) and [4, 8) the second test, 4 < 4, fails.
    constexpr bool overlaps(ByteRange other) const {
        return lowerBound < other.upperBound && other.lowerBound < upperBound;
    }
    // Expects limits in order, as std::clamp requires. A range wholly outside becomes empty at the
    // nearer edge: [20, 30) within [0, 10) gives [10, 10).
    constexpr ByteRange clamped(ByteRange limits) const {
        int64_t lo = std::clamp(lowerBound, limits.lowerBound, limits.upperBound);
        int64_t hi = std::clamp(upperBound, limits.lowerBound, limits.upperBound);
        return {lo, std::max(lo, hi)};
    }
    friend constexpr bool operator==(ByteRange, ByteRange) = default;
};

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

inline ByteView byteView(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}
inline std::string_view stringView(ByteView bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}
inline Bytes toBytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

} // namespace quorvex
