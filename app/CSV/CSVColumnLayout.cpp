/*
 * Works out column widths from the head of a source and turns them into cell texts, padded rows
 * and offsets. The file and document overloads of measure only fetch bytes; the third decodes
 * them, splits them into lines and fields and keeps the widest field of each column. shownCell and
 * alignedRow both take a cell's width from cellWidth, so cutting and padding agree. The offset
 * functions add up the widths and gaps instead, and settingWidth returns a changed copy.
 */
#include "CSV/CSVColumnLayout.hpp"

#include <algorithm>

#include "CSV/CSVParser.hpp"
#include "CSV/CSVText.hpp"
#include "Engine/EditedDocument.hpp"
#include "Platform/Unicode.hpp"
#include "Storage/AddedByteStore.hpp"
#include "Storage/BlockReader.hpp"
#include "Storage/MappedFile.hpp"

namespace quorvex {

namespace {

// A source of exactly this size is still read whole; one byte more and just the first
// cutHeadLength bytes are measured.
constexpr int64_t wholeLimit = 4'194'304;
constexpr int64_t cutHeadLength = 1'048'576;
constexpr std::size_t cutLineLimit = 2'000;

} // namespace

int64_t CSVColumnLayout::headLength(int64_t size) { return size <= wholeLimit ? size : cutHeadLength; }

CSVColumnLayout CSVColumnLayout::measure(const MappedFile& file, const CSVDialect& dialect, TextEncoding encoding) {
    int64_t length = headLength(file.size());
    // A head that came up short (the file shrank) is measured as nothing; the file says it changed.
    BlockReader reader(file);
    std::optional<ByteView> head = reader.view({0, length});
    return measure(head.value_or(ByteView()), length < file.size(), dialect, encoding);
}

std::optional<CSVColumnLayout> CSVColumnLayout::measure(const EditedDocument& document, const CSVDialect& dialect,
                                                        TextEncoding encoding, std::string* failure) {
    int64_t length = headLength(document.length());
    Bytes head;
    try {
        head = document.displayBytes({0, length});
    } catch (const AddedBytesReadError& error) {
        if (failure) *failure = error.what();
        return std::nullopt;
    }
    return measure(head, length < document.length(), dialect, encoding);
}

CSVColumnLayout CSVColumnLayout::measure(ByteView head, bool isCut, const CSVDialect& dialect, TextEncoding encoding) {
    // A cut head may stop in the middle of a line, so the last '\n' and what follows it are
    // dropped before decoding. The reverse iterator turns into the newline's index: in "a,b\nc"
    // that is 5 - 1 - 1 = 3, which leaves "a,b". With no newline at all, the partial line is
    // measured as it stands.
    if (isCut) {
        auto end = std::find(head.rbegin(), head.rend(), uint8_t('\n'));
        if (end != head.rend()) head = head.first(static_cast<std::size_t>(head.rend() - end - 1));
    }
    std::string text = CSVText::decode(head, encoding);
    auto lines = CSVText::splitLines(text);
    if (isCut && lines.size() > cutLineLimit) lines.resize(cutLineLimit);
    CSVColumnLayout layout;
    for (auto line : lines) {
        auto values = CSVParser::fields(line, dialect);
        // Rows may differ in length: the layout grows to the longest one, and a new column starts
        // at 0.
        if (values.size() > layout.columnWidths.size()) layout.columnWidths.resize(values.size(), 0);
        for (std::size_t k = 0; k < values.size(); ++k) {
            // The cap is applied before narrowing to int, so a huge field counts as 40.
            int width = static_cast<int>(std::min<std::size_t>(CSVText::displayWidth(values[k]), maximumMeasuredWidth));
            layout.columnWidths[k] = std::max(layout.columnWidths[k], width);
        }
    }
    return layout;
}

int CSVColumnLayout::cellWidth(std::string_view field, std::size_t column) const {
    return column < columnWidths.size() ? columnWidths[column] : int(CSVText::displayWidth(field));
}

CSVColumnLayout::ShownCell CSVColumnLayout::shownCell(std::string_view field, std::size_t column) const {
    const int width = cellWidth(field, column);
    const int fieldWidth = int(CSVText::displayWidth(field));
    if (fieldWidth <= width) return {std::string(field), fieldWidth};
    // Cut: as many whole characters as leave a column for the ellipsis (none in a column of one).
    const int room = width >= 2 ? width - 1 : width;
    ShownCell shown;
    for (const Unicode::DisplayCluster& cluster : Unicode::displayClusters(byteView(field))) {
        // With a width of 5, room is 4, and "abcdefg" becomes "abcd" and the ellipsis. A wide
        // character that would pass the limit is left out whole, so the text may end a column
        // short; alignedRow pads by shown.width and makes up for it.
        if (shown.width + cluster.width > room) break;
        shown.text.append(field.substr(std::size_t(cluster.start), std::size_t(cluster.end - cluster.start)));
        shown.width += cluster.width;
    }
    // A column of one whose first character is wide shows the ellipsis alone.
    if (width >= 2 || (width == 1 && shown.width == 0)) {
        shown.text += "\u2026";
        shown.width += 1;
    }
    return shown;
}

std::string CSVColumnLayout::alignedRow(const std::vector<std::string>& fields) const {
    std::string row;
    for (std::size_t k = 0; k < fields.size(); ++k) {
        if (k > 0) row.append(columnGap, ' ');
        ShownCell shown = shownCell(fields[k], k);
        row += shown.text;
        row.append(std::size_t(std::max(0, cellWidth(fields[k], k) - shown.width)), ' ');
    }
    return row;
}

// Widths 3 and 5 give 0 for column 0, 5 for column 1 and 12 for any column from 2 on, since the
// sum stops at the end of the layout.
int CSVColumnLayout::startCharacterOffset(int column) const {
    int offset = 0;
    int limit = std::min<int>(column, static_cast<int>(columnWidths.size()));
    for (int k = 0; k < limit; ++k) offset += columnWidths[k] + columnGap;
    return offset;
}

std::vector<int> CSVColumnLayout::dividerCharacterOffsets() const {
    std::vector<int> offsets;
    int start = 0;
    for (int width : columnWidths) {
        // The divider falls on the second of the two gap columns: widths 3 and 5 give 4 and 11.
        // The last column gets one too.
        offsets.push_back(start + width + 1);
        start += width + columnGap;
    }
    return offsets;
}

CSVColumnLayout CSVColumnLayout::settingWidth(int width, int column) const {
    CSVColumnLayout copy = *this;
    // A width below 1 is raised to 1; a column outside the layout leaves the copy equal to the
    // original.
    if (column >= 0 && column < static_cast<int>(columnWidths.size())) copy.columnWidths[column] = std::max(width, 1);
    return copy;
}

bool operator==(const CSVColumnWidths& a, const CSVColumnWidths& b) {
    return CSVText::sameCharacter(a.delimiter, b.delimiter) && a.working == b.working && a.measured == b.measured;
}

} // namespace quorvex
