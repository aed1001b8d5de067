/*
 * Keeps the column layout of a delimited-text table and turns row text into fixed-width cells. Two
 * layouts are held: the measured one set() receives, and a working copy that width changes and
 * widening alter and that drawing, row maps and dividers read. Their difference yields the chosen
 * widths. Without a dialect and a working layout, rows are drawn as plain single-line text.
 */
#include "Views/Viewport/ViewportTable.hpp"

#include <algorithm>

#include "CSV/CSVParser.hpp"
#include "CSV/CSVText.hpp"
#include "Engine/EditedDocument.hpp"
#include "Platform/UTF8.hpp"

namespace quorvex {

void ViewportTable::set(std::optional<CSVDialect> dialect, std::optional<CSVColumnLayout> layout) {
    dialect_ = std::move(dialect);
    // Copied before the move below; in the other order the working layout would be taken from a
    // moved-from value.
    working_ = layout;
    measured_ = std::move(layout);
    sortIndicator.reset();
    rowMapCache_.reset();
}

// Compares the two layouts column by column: measured {5, 8} against working {5, 12, 3} gives {1:
// 12, 2: 3}, since a column with no measured width counts as chosen.
std::map<int, int> ViewportTable::chosenColumnWidths() const {
    std::map<int, int> chosen;
    if (!working_ || !measured_) return chosen;
    const auto& working = working_->columnWidths;
    const auto& measured = measured_->columnWidths;
    for (size_t c = 0; c < working.size(); ++c) {
        if (c >= measured.size() || working[c] != measured[c]) chosen[int(c)] = working[c];
    }
    return chosen;
}

bool ViewportTable::applyChosenColumnWidths(const std::map<int, int>& widths) {
    if (!working_) return false;
    for (auto [column, width] : widths) {
        // Columns outside the layout are skipped, and a width of 0 or less becomes 1.
        if (column >= 0 && column < int(working_->columnWidths.size())) working_->columnWidths[size_t(column)] = std::max(1, width);
    }
    return true;
}

bool ViewportTable::restoreColumnWidths(const CSVColumnWidths& widths) {
    // Widths saved under another delimiter belong to differently split columns, so they are
    // refused.
    if (!dialect_ || !working_ || !CSVText::sameCharacter(dialect_->delimiter, widths.delimiter)) return false;
    working_ = widths.working;
    measured_ = widths.measured;
    return true;
}

bool ViewportTable::sizeColumnToContent(int column) {
    if (!measured_ || column < 0 || column >= int(measured_->columnWidths.size())) return false;
    if (working_) working_ = working_->settingWidth(measured_->columnWidths[size_t(column)], column);
    return true;
}

// Columns only grow here, and fields beyond the last column add new ones. The measured layout
// stays as it was, so the widened columns then show up among the chosen widths.
bool ViewportTable::widenToFit(std::string_view rowText) {
    if (!dialect_ || !working_) return false;
    std::vector<int> widths = working_->columnWidths;
    std::vector<std::string> fields = CSVParser::fields(rowText, *dialect_);
    for (size_t i = 0; i < fields.size(); ++i) {
        int columns = int(CSVText::displayWidth(fields[i]));
        if (i >= widths.size()) {
            widths.push_back(std::max(1, columns));
        } else if (widths[i] < columns) {
            widths[i] = columns;
        }
    }
    // False tells the caller that the layout is unchanged.
    if (widths == working_->columnWidths) return false;
    working_->columnWidths = std::move(widths);
    return true;
}

// The column is zero-based: with no header row, or an empty or absent header field, column 2 is
// titled "Column 3".
std::string ViewportTable::columnTitle(int column, const std::optional<std::string>& headerRowText) const {
    if (dialect_ && dialect_->hasHeaderRow && headerRowText) {
        std::vector<std::string> fields = CSVParser::fields(*headerRowText, *dialect_);
        if (column < int(fields.size()) && !fields[size_t(column)].empty()) return fields[size_t(column)];
    }
    return "Column " + std::to_string(column + 1);
}

// One map is cached, keyed by row start and working layout but not by the row's bytes, so an edit
// must drop it. The returned pointer lasts until the cache is next rebuilt or reset.
const CSVRowMap* ViewportTable::rowMap(const ViewRow& row, const EditedDocument& document, TextEncoding encoding) {
    if (!isActive() || RowShape::isWrapped(row)) return nullptr;
    const int64_t start = row.byteRange.lowerBound;
    if (rowMapCache_ && rowMapCache_->rowStart == start && rowMapCache_->layout == *working_) return &rowMapCache_->map;
    Bytes bytes = document.displayBytes(row.byteRange);
    while (!bytes.empty() && (bytes.back() == '\r' || bytes.back() == '\n')) bytes.pop_back();
    rowMapCache_.emplace(RowMapEntry{start, *working_, CSVRowMap(bytes, *dialect_, *working_, encoding)});
    return &rowMapCache_->map;
}

std::vector<int> ViewportTable::dividerCharacterOffsets() const {
    return working_ ? working_->dividerCharacterOffsets() : std::vector<int>{};
}

namespace {

// Such text takes one UTF-16 unit and one display column per byte, so it can be appended without
// conversion.
bool isPrintableASCII(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

} // namespace

ViewportTable::DrawnRow ViewportTable::drawnRow(std::string_view rowText) const {
    DrawnRow drawn;
    if (!dialect_ || !working_) {
        drawn.text = RowText::singleLineText(UTF8::toUTF16(byteView(rowText)));
        drawn.columns = int(CSVText::displayWidth(rowText));
        return drawn;
    }
    const std::vector<std::string> fields = CSVParser::fields(rowText, *dialect_);
    for (std::size_t k = 0; k < fields.size(); ++k) {
        if (k > 0) {
            drawn.text.append(CSVColumnLayout::columnGap, u' ');
            drawn.columns += CSVColumnLayout::columnGap;
        }
        const int width = working_->cellWidth(fields[k], k);
        CSVColumnLayout::ShownCell shown = working_->shownCell(fields[k], k);
        // A cell drawn separately leaves its whole width blank in the text; a plain one pads only
        // the rest, so text 5 wide in a cell of 8 gets 3 spaces.
        int blank = width;
        if (isPrintableASCII(shown.text)) {
            drawn.text.append(shown.text.begin(), shown.text.end());
            blank = width - shown.width;
        } else {
            std::u16string text = RowText::singleLineText(UTF8::toUTF16(byteView(shown.text)));
            std::replace(text.begin(), text.end(), u'\t', u' ');
            drawn.cells.push_back({std::move(text), drawn.columns, width});
        }
        // A negative count would turn into a huge size, hence the clamp.
        drawn.text.append(std::size_t(std::max(0, blank)), u' ');
        drawn.columns += width;
    }
    return drawn;
}

} // namespace quorvex
