#pragma once

#include <algorithm>
#include <compare>
#include <cstdint>

namespace quorvex {

// The positions the view and the engine trade on every paint and keystroke: a byte offset in the
// document, a document line, a visual row, and a UTF-16 offset within one row's text. Each is a
// distinct type so that a row cannot be passed where a line is meant. Values stay int64_t inside;
// only the arithmetic that means something is defined: a position plus or minus a count is a
// position, and the difference of two positions is a count.
template <class Tag>
struct TextCoordinate {
    int64_t value = 0;

    constexpr TextCoordinate() = default;
    constexpr explicit TextCoordinate(int64_t v) : value(v) {}

    friend constexpr auto operator<=>(TextCoordinate, TextCoordinate) = default;
    friend constexpr bool operator==(TextCoordinate, TextCoordinate) = default;

    friend constexpr TextCoordinate operator+(TextCoordinate a, int64_t count) { return TextCoordinate(a.value + count); }
    friend constexpr TextCoordinate operator-(TextCoordinate a, int64_t count) { return TextCoordinate(a.value - count); }
    friend constexpr int64_t operator-(TextCoordinate a, TextCoordinate b) { return a.value - b.value; }
    constexpr TextCoordinate& operator+=(int64_t count) { value += count; return *this; }
    constexpr TextCoordinate& operator-=(int64_t count) { value -= count; return *this; }
    constexpr TextCoordinate& operator++() { ++value; return *this; }
    constexpr TextCoordinate& operator--() { --value; return *this; }
};

// Half-open range [lowerBound, upperBound) of one kind of coordinate.
template <class Coordinate>
struct CoordinateRange {
    Coordinate lowerBound;
    Coordinate upperBound;

    // For code that counts in plain integers internally and hands out typed ranges.
    static constexpr CoordinateRange between(int64_t lower, int64_t upper) {
        return {Coordinate(lower), Coordinate(upper)};
    }

    constexpr int64_t count() const { return upperBound - lowerBound; }
    constexpr bool isEmpty() const { return upperBound <= lowerBound; }
    constexpr bool contains(Coordinate c) const { return c >= lowerBound && c < upperBound; }
    constexpr CoordinateRange clamped(CoordinateRange limits) const {
        Coordinate lo = std::clamp(lowerBound, limits.lowerBound, limits.upperBound);
        Coordinate hi = std::clamp(upperBound, limits.lowerBound, limits.upperBound);
        return {lo, std::max(lo, hi)};
    }
    friend constexpr bool operator==(CoordinateRange, CoordinateRange) = default;
};

// Written as the plain number (and a range as lower..<upper) in logs and test failures; a template
// so that this header does not pull in the stream library.
template <class Stream, class Tag>
Stream& operator<<(Stream& stream, TextCoordinate<Tag> coordinate) {
    return stream << coordinate.value;
}
template <class Stream, class Coordinate>
Stream& operator<<(Stream& stream, const CoordinateRange<Coordinate>& range) {
    return stream << range.lowerBound.value << "..<" << range.upperBound.value;
}

struct ByteOffsetTag;
struct DocumentLineTag;
struct VisualRowTag;
struct UTF16OffsetTag;

using ByteOffset = TextCoordinate<ByteOffsetTag>;     // a byte of the (edited) document
using DocumentLine = TextCoordinate<DocumentLineTag>; // a line, counted from 0
using VisualRow = TextCoordinate<VisualRowTag>;       // a displayed row, counted from 0
using UTF16Offset = TextCoordinate<UTF16OffsetTag>;   // a UTF-16 unit within one row's text

using LineRange = CoordinateRange<DocumentLine>;
using RowRange = CoordinateRange<VisualRow>;
using UTF16Range = CoordinateRange<UTF16Offset>;

} // namespace quorvex
