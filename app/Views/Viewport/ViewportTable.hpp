#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "CSV/CSVColumnLayout.hpp"
#include "CSV/CSVDialect.hpp"
#include "CSV/CSVRowMap.hpp"
#include "Engine/UndoCompanion.hpp"
#include "Views/Viewport/RowText.hpp"

namespace quorvex {

// Table mode of the viewport: delimited data shown as aligned columns. Holds the dialect, the
// working column widths (what is drawn) and the measured ones (what the file's head gave), the
// sort indicator, and the map of the last table row asked for. Widths only: positions on screen
// come from the viewport's geometry.
class ViewportTable {
public:
    struct SortIndicator {
        int column = 0;
        bool descending = false;
        friend bool operator==(const SortIndicator&, const SortIndicator&) = default;
    };

    const std::optional<CSVDialect>& dialect() const { return dialect_; }
    const std::optional<CSVColumnLayout>& columnLayout() const { return working_; }
    const std::optional<CSVColumnLayout>& measuredColumnLayout() const { return measured_; }
    bool isActive() const { return dialect_ && working_; }
    bool hasHeaderRow() const { return dialect_ && dialect_->hasHeaderRow; }
    bool pinsHeaderRow() const { return isActive() && dialect_->hasHeaderRow && dialect_->pinsHeaderRow; }

    std::optional<SortIndicator> sortIndicator;
    // Kept with a sort's undo step: the header shows the order of the text it brings back.
    struct SortIndicatorChange : UndoCompanion {
        SortIndicatorChange(std::optional<SortIndicator> before, std::optional<SortIndicator> after)
            : before(before), after(after) {}
        std::optional<SortIndicator> before, after;
    };
    // A caret placed in a cell that its row does not have, beyond the last field.
    std::optional<int> caretColumn;

    // Enters table mode with both set (the layout as working and measured widths), leaves it
    // otherwise. The sort indicator and the row map go.
    void set(std::optional<CSVDialect> dialect, std::optional<CSVColumnLayout> layout);

    // Working widths that differ from the measured ones; a column beyond them always counts.
    std::map<int, int> chosenColumnWidths() const;
    // Each column within the working layout takes its width (at least 1). False without a
    // working layout.
    bool applyChosenColumnWidths(const std::map<int, int>& widths);
    // Brings back widths recorded for the same delimiter. False when they do not apply.
    bool restoreColumnWidths(const CSVColumnWidths& widths);
    // The working width of a column becomes its measured width. False when nothing applies.
    bool sizeColumnToContent(int column);
    // Widens the working widths to the fields of a row's text (UTF-8); never narrows. True when a
    // width changed.
    bool widenToFit(std::string_view rowText);
    // The header's field of a column, or "Column n" (n from 1).
    std::string columnTitle(int column, const std::optional<std::string>& headerRowText) const;

    // The map of a table row (an unwrapped line); the last one is kept.
    const CSVRowMap* rowMap(const ViewRow& row, const EditedDocument& document, TextEncoding encoding);
    void dropRowMap() { rowMapCache_.reset(); }

    // Character offsets of the column dividers, in column order.
    std::vector<int> dividerCharacterOffsets() const;
    // A table row as it is drawn, in display columns. Cells of printable ASCII stand in the
    // row's text at their columns; every other cell is left blank there and laid out on its own,
    // so that right-to-left text is never reordered across cells and characters that are wide,
    // combining or drawn from another font stay in their column.
    struct RowCell {
        std::u16string text; // one line: tabs and line breaks do not move the text
        int column = 0;      // where the cell starts
        int width = 0;       // the columns it may take
    };
    struct DrawnRow {
        std::u16string text;
        std::vector<RowCell> cells;
        int columns = 0;
    };
    DrawnRow drawnRow(std::string_view rowText) const;

private:
    struct RowMapEntry {
        int64_t rowStart;
        CSVColumnLayout layout;
        CSVRowMap map;
    };

    std::optional<CSVDialect> dialect_;
    std::optional<CSVColumnLayout> working_;
    std::optional<CSVColumnLayout> measured_;
    std::optional<RowMapEntry> rowMapCache_;
};

} // namespace quorvex
