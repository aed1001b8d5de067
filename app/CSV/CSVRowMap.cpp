/*
 * Translates between byte offsets, display columns and text indexes within one table line. The
 * constructor copies the line and records for each field its bytes, the bounds of its value and
 * the columns it takes. Later queries find a cell and walk the list from characters, so both
 * directions count the same drawn units. Cells ascend in bytes and in columns alike, which the
 * searches from the end rely on.
 */
#include "CSV/CSVRowMap.hpp"

#include <algorithm>

#include "CSV/CSVParser.hpp"
#include "Platform/UTF8.hpp"

namespace quorvex {

namespace {

bool isBlank(uint8_t byte) { return byte == ' ' || byte == '\t'; }

} // namespace

CSVRowMap::CSVRowMap(ByteView lineBytes, const CSVDialect& dialect, const CSVColumnLayout& layout, TextEncoding encoding)
    : bytes(lineBytes.begin(), lineBytes.end()), isSingleByte(encoding != TextEncoding::utf8) {
    Bytes quote = CSVParser::encodedQuote(dialect, encoding);
    // A quote that takes several bytes is not recorded, and the steps below then strip none.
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
        // When trimming, the six bytes of a field with two blanks, "a" and one blank give a value
        // start of 3: past the blanks, then past the quote. The end moves from 6 to 5 for the
        // blank and to 4 for the closing quote.
        if (quote.size() == 1 && valueStart < e && bytes[valueStart] == quote[0]) ++valueStart;
        int64_t valueEnd = e;
        if (trims) {
            while (valueEnd > valueStart && isBlank(bytes[valueEnd - 1])) --valueEnd;
        }
        // Only a quote that step one removed is matched by a closing quote.
        bool openedByQuote = valueStart > s && !(trims && isBlank(bytes[valueStart - 1]));
        // Requiring a non-empty value keeps a field of one lone quote from having the same byte
        // stripped twice.
        if (openedByQuote && quote.size() == 1 && valueStart < valueEnd && bytes[valueEnd - 1] == quote[0]) --valueEnd;
        cells.push_back({{s, e}, valueStart, valueEnd, {}});
        Cell& cell = cells.back();
        // Beyond the layout a cell is as wide as its value. displayWidth reads bytes, quote_ and
        // the cell's value bounds, so these have to be set before this call.
        int64_t width = k < layout.columnWidths.size() ? layout.columnWidths[k] : displayWidth(cell, valueEnd);
        cell.displayRange = {position, position + width};
        position += width + CSVColumnLayout::columnGap;
    }
}

Bytes CSVRowMap::fieldBytes(std::size_t cell) const {
    auto range = cells[cell].byteRange;
    return Bytes(bytes.begin() + range.lowerBound, bytes.begin() + range.upperBound);
}

// Covers the field from its value start to its very end, so a closing quote is in the list;
// callers that want the value alone stop at valueEnd.
std::vector<Unicode::DisplayCluster> CSVRowMap::characters(const Cell& cell) const {
    const int64_t start = cell.valueStart, end = cell.byteRange.upperBound;
    std::vector<Unicode::DisplayCluster> found;
    if (isSingleByte) {
        found.reserve(std::size_t(end - start));
        for (int64_t i = start; i < end; ++i) found.push_back({i, i + 1, 1});
    } else {
        found = Unicode::displayClusters(ByteView(bytes).subspan(std::size_t(start), std::size_t(end - start)));
        // Clusters are counted from the start of the subspan and are shifted here to offsets in
        // the line.
        for (auto& character : found) character.start += start, character.end += start;
    }
    if (!isQuoted(cell)) return found;
    // A doubled quote inside the value is drawn as one quote.
    std::vector<Unicode::DisplayCluster> merged;
    merged.reserve(found.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        const auto& character = found[i];
        // The bound on valueEnd keeps the closing quote out of a pair: in "a""" bytes 2 and 3
        // merge, and byte 4 stays single.
        if (i + 1 < found.size() && character.end == character.start + 1 && bytes[character.start] == quote_ &&
            found[i + 1].end == character.end + 1 && bytes[character.end] == quote_ && found[i + 1].end <= cell.valueEnd) {
            merged.push_back({character.start, character.end + 1, 1});
            ++i;
        } else {
            merged.push_back(character);
        }
    }
    return merged;
}

int64_t CSVRowMap::displayWidth(const Cell& cell, int64_t to) const {
    int64_t width = 0;
    for (const auto& character : characters(cell)) {
        // A character counts whole as soon as it starts before the limit, even if the limit falls
        // inside it.
        if (character.start >= to) break;
        width += character.width;
    }
    return width;
}

// Counts UTF-16 units: a lead byte from 0xF0 on starts a character that needs a surrogate pair,
// other lead bytes count one, continuation bytes none. An e with a combining acute accent gives 2.
// A merged quote pair counts 1, as it is drawn.
int64_t CSVRowMap::shownUnits(const Unicode::DisplayCluster& character) const {
    if (isSingleByte) return 1;
    if (quote_ >= 0 && character.end == character.start + 2 && bytes[character.start] == quote_ &&
        bytes[character.start + 1] == quote_)
        return 1;
    int64_t units = 0;
    for (int64_t i = character.start; i < character.end; ++i) {
        if (!UTF8::isContinuation(bytes[i])) units += bytes[i] >= 0xF0 ? 2 : 1;
    }
    return units;
}

int64_t CSVRowMap::textIndex(std::size_t cell, int64_t byte) const {
    const Cell& field = cells[cell];
    // Bytes in the opening quote or leading blanks map to index 0, those after the value to its
    // end.
    const int64_t to = std::clamp(byte, field.valueStart, field.valueEnd);
    int64_t index = 0;
    for (const auto& character : characters(field)) {
        if (character.start >= to) break;
        index += shownUnits(character);
    }
    return index;
}

int64_t CSVRowMap::byteOffset(std::size_t cell, int64_t textIndex) const {
    const Cell& field = cells[cell];
    int64_t index = 0;
    for (const auto& character : characters(field)) {
        // An index inside a character lands after it: with a leading emoji of two units, index 1
        // gives the start of the next character.
        if (index >= textIndex || character.start >= field.valueEnd) return std::min(character.start, field.valueEnd);
        index += shownUnits(character);
    }
    return field.valueEnd;
}

int64_t CSVRowMap::displayColumn(int64_t byte) const {
    auto cell = std::find_if(cells.rbegin(), cells.rend(), [&](const Cell& c) { return c.byteRange.lowerBound <= byte; });
    if (cell == cells.rend()) return 0;
    // Happens inside a delimiter of several bytes or past the end of the line.
    if (byte > cell->byteRange.upperBound) return cell->displayRange.upperBound;
    int64_t clamped = std::clamp(byte, cell->valueStart, cell->byteRange.upperBound);
    // A field wider than its column is cut in the view, so its hidden bytes all map to the cell's
    // right edge.
    return cell->displayRange.lowerBound + std::min(displayWidth(*cell, clamped), cell->displayRange.count());
}

int64_t CSVRowMap::byteOffset(int64_t column) const {
    auto cell = std::find_if(cells.rbegin(), cells.rend(), [&](const Cell& c) { return c.displayRange.lowerBound <= column; });
    if (cell == cells.rend()) return 0;
    if (cell == cells.rbegin() && column >= cell->displayRange.upperBound) return static_cast<int64_t>(bytes.size());
    // A column in the gap after a cell is treated as that cell's right edge.
    int64_t wanted = std::clamp<int64_t>(column - cell->displayRange.lowerBound, 0, cell->displayRange.count());
    int64_t at = 0;
    for (const auto& character : characters(*cell)) {
        if (at == wanted) return character.start;
        // A column inside a wide character: its right half lands after it.
        if (at + character.width > wanted) return 2 * (wanted - at) >= character.width ? character.end : character.start;
        at += character.width;
    }
    // Reached in the padding: for "ab" in a first column of width 5, column 2 gives byte 3, before
    // the closing quote, and column 3 gives byte 4, after it.
    return cell->byteRange.upperBound;
}

} // namespace quorvex
