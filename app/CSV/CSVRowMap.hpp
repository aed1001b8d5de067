#pragma once

#include <vector>

#include "CSV/CSVColumnLayout.hpp"
#include "CSV/CSVDialect.hpp"
#include "Platform/ByteRange.hpp"
#include "Platform/Unicode.hpp"

namespace quorvex {

// One displayed table row: per field its raw bytes, its value and the display columns it
// occupies (a wide character takes two, a combining mark none).
struct CSVRowMap {
    struct Cell {
        ByteRange byteRange;
        int64_t valueStart = 0;
        int64_t valueEnd = 0;
        ByteRange displayRange; // character columns in the aligned row
        friend bool operator==(const Cell&, const Cell&) = default;
    };

    std::vector<Cell> cells;
    Bytes bytes;
    bool isSingleByte = false;

    CSVRowMap(ByteView lineBytes, const CSVDialect& dialect, const CSVColumnLayout& layout, TextEncoding encoding);

    Bytes fieldBytes(std::size_t cell) const;
    int64_t displayColumn(int64_t byte) const;
    int64_t byteOffset(int64_t displayColumn) const;
    // Between a byte offset in a cell's value and the UTF-16 position in the value as it is shown
    // (a doubled quote is one quote); offsets outside the value are clamped to it.
    int64_t textIndex(std::size_t cell, int64_t byte) const;
    int64_t byteOffset(std::size_t cell, int64_t textIndex) const;

private:
    // The characters of a cell as drawn, from its value's start to its raw end, with their
    // columns: grapheme clusters, and a doubled quote in a quoted field is one.
    std::vector<Unicode::DisplayCluster> characters(const Cell& cell) const;
    // The columns of the characters that start before `to`.
    int64_t displayWidth(const Cell& cell, int64_t to) const;
    // The UTF-16 code units a character of a cell is shown with.
    int64_t shownUnits(const Unicode::DisplayCluster& character) const;
    bool isQuoted(const Cell& cell) const {
        return quote_ >= 0 && cell.valueStart > cell.byteRange.lowerBound && bytes[cell.valueStart - 1] == quote_;
    }

    int quote_ = -1;  // the quote byte, when it is one byte
};

} // namespace quorvex
