#include "CSV/CSVRowMap.hpp"

#include <algorithm>

#include "CSV/CSVParser.hpp"

namespace quorvex {

namespace {

bool isBlank(uint8_t byte) { return byte == ' ' || byte == '\t'; }

} // namespace

CSVRowMap::CSVRowMap(ByteView lineBytes, const CSVDialect& dialect, const CSVColumnLayout& layout, TextEncoding encoding)
    : bytes(lineBytes.begin(), lineBytes.end()), isSingleByte(encoding != TextEncoding::utf8) {
    Bytes quote = CSVParser::encodedQuote(dialect, encoding);
    if (quote.size() == 1) quote_ = quote[0];
    bool trims = dialect.trimsFieldWhitespace;
    int64_t position = 0;
    auto ranges = CSVParser::fieldByteRanges(lineBytes, dialect, encoding);
    for (std::size_t k = 0; k < ranges.size(); ++k) {
        auto [s, e] = ranges[k];
        int64_t valueStart = s;
        if (trims) {
            while (valueStart < e && isBlank(bytes[valueStart])) ++valueStart;
        }
        if (quote.size() == 1 && valueStart < e && bytes[valueStart] == quote[0]) ++valueStart;
        int64_t valueEnd = e;
        if (trims) {
            while (valueEnd > valueStart && isBlank(bytes[valueEnd - 1])) --valueEnd;
        }
        // Only a quote that step one removed is matched by a closing quote.
        bool openedByQuote = valueStart > s && !(trims && isBlank(bytes[valueStart - 1]));
        if (openedByQuote && quote.size() == 1 && valueStart < valueEnd && bytes[valueEnd - 1] == quote[0]) --valueEnd;
        cells.push_back({{s, e}, valueStart, valueEnd, {}});
        Cell& cell = cells.back();
        int64_t width = k < layout.columnWidths.size() ? layout.columnWidths[k] : characterCount(cell, valueEnd);
        cell.displayRange = {position, position + width};
        position += width + CSVColumnLayout::columnGap;
    }
}

Bytes CSVRowMap::fieldBytes(std::size_t cell) const {
    auto range = cells[cell].byteRange;
    return Bytes(bytes.begin() + range.lowerBound, bytes.begin() + range.upperBound);
}

int64_t CSVRowMap::characterEnd(const Cell& cell, int64_t at) const {
    if (at + 1 < cell.valueEnd && bytes[at] == quote_ && bytes[at + 1] == quote_ && isQuoted(cell)) return at + 2;
    int64_t end = at + 1;
    if (!isSingleByte) {
        while (end < cell.byteRange.upperBound && (bytes[end] & 0xC0) == 0x80) ++end;
    }
    return end;
}

int64_t CSVRowMap::characterCount(const Cell& cell, int64_t to) const {
    int64_t count = 0;
    for (int64_t i = cell.valueStart; i < to; i = characterEnd(cell, i)) ++count;
    return count;
}

int64_t CSVRowMap::displayColumn(int64_t byte) const {
    auto cell = std::find_if(cells.rbegin(), cells.rend(), [&](const Cell& c) { return c.byteRange.lowerBound <= byte; });
    if (cell == cells.rend()) return 0;
    if (byte > cell->byteRange.upperBound) return cell->displayRange.upperBound;
    int64_t clamped = std::clamp(byte, cell->valueStart, cell->byteRange.upperBound);
    return cell->displayRange.lowerBound + std::min(characterCount(*cell, clamped), cell->displayRange.count());
}

int64_t CSVRowMap::byteOffset(int64_t column) const {
    auto cell = std::find_if(cells.rbegin(), cells.rend(), [&](const Cell& c) { return c.displayRange.lowerBound <= column; });
    if (cell == cells.rend()) return 0;
    if (cell == cells.rbegin() && column >= cell->displayRange.upperBound) return static_cast<int64_t>(bytes.size());
    int64_t wanted = std::clamp<int64_t>(column - cell->displayRange.lowerBound, 0, cell->displayRange.count());
    int64_t end = cell->byteRange.upperBound;
    int64_t index = 0;
    for (int64_t i = cell->valueStart; i < end; i = characterEnd(*cell, i)) {
        if (index++ == wanted) return i;
    }
    return end;
}

} // namespace quorvex
