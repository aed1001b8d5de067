/*
 * Checks at compile time that rows, lines and plain integers do not convert into one another, and
 * at run time that adding a count to a row gives a row, subtracting rows gives a count, and ranges
 * leave out their end.
 */
#include "Platform/TextCoordinates.hpp"

#include <type_traits>

#include <gtest/gtest.h>

namespace quorvex {
namespace {

// Rows and lines must not convert into each other, nor from a bare integer.
static_assert(!std::is_convertible_v<VisualRow, DocumentLine>);
static_assert(!std::is_convertible_v<DocumentLine, VisualRow>);
static_assert(!std::is_convertible_v<int64_t, VisualRow>);
static_assert(!std::is_convertible_v<VisualRow, int64_t>);

TEST(TextCoordinates, ArithmeticYieldsPositionsAndCounts) {
    VisualRow row(10);
    EXPECT_EQ(row + 5, VisualRow(15));
    EXPECT_EQ(VisualRow(15) - row, 5);
    RowRange rows{VisualRow(2), VisualRow(7)};
    EXPECT_EQ(rows.count(), 5);
    EXPECT_TRUE(rows.contains(VisualRow(2)));
    EXPECT_FALSE(rows.contains(VisualRow(7)));
    EXPECT_EQ(rows.clamped({VisualRow(0), VisualRow(4)}), (RowRange{VisualRow(2), VisualRow(4)}));
    // A range wholly past the rows becomes empty at its own start, 9, and is not pulled back to 7.
    EXPECT_EQ(rows.clamped({VisualRow(9), VisualRow(12)}), (RowRange{VisualRow(9), VisualRow(9)}));
}

} // namespace
} // namespace quorvex
