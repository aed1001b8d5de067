/*
 * Turns the text selection into a table position and back, and runs the grid's moves and edits
 * from it. csvCaretPosition finds the row, its cell map and the caret's column; the moves and
 * column commands start from that answer. A caret in a cell the row lacks is held as two things: a
 * text caret at the row's end and a column number kept by the model. Row edits break undo
 * coalescing, check that editing is allowed, replace bytes and then call finishEdit with the new
 * caret offset. Column commands change no bytes here but hand a change to a callback.
 */
#include <algorithm>

#include "CSV/CSVColumnLayout.hpp"
#include "CSV/CSVParser.hpp"
#include "Engine/EditedDocument.hpp"
#include "Views/Viewport/ViewportEditor.hpp"
#include "Views/Viewport/ViewportModel.hpp"

// Table mode as a grid: cell navigation, rows added and deleted in place, column changes asked
// of the owner (they rewrite every line).
namespace quorvex {

std::optional<ViewportEditor::CaretPosition> ViewportEditor::csvCaretPosition() const {
    auto current = selection();
    if (!document() || !current) return std::nullopt;
    VisualRow index = model_.visualRow(current->activeOffset);
    auto row = model_.row(index);
    if (!row) return std::nullopt;
    auto map = model_.csvRowMap(*row);
    if (!map) return std::nullopt;
    const int64_t rowStart = row->byteRange.lowerBound;
    int column = 0;
    // The recorded column wins, because the byte offset of such a caret is the row's end and would
    // name the last existing cell.
    if (auto virtualColumn = model_.csvCaretColumn()) {
        column = *virtualColumn;
    } else {
        // The last cell that starts at or before the caret is taken: with cells starting at 0, 3
        // and 6, a caret at 4 gives column 1.
        const int64_t at = current->activeOffset - rowStart;
        for (std::size_t c = 0; c < map->cells.size(); ++c)
            if (map->cells[c].byteRange.lowerBound <= at) column = int(c);
    }
    return CaretPosition{index.value, rowStart, std::move(*map), column};
}

// Describes the caret by row, column and distance into the cell, with no byte offsets, so that
// placeCaret can find the place again when offsets have changed. The distance stays 0 for a cell
// the row lacks.
std::optional<ViewportEditor::CellPlace> ViewportEditor::csvCaretPlace() const {
    auto position = csvCaretPosition();
    if (!position) return std::nullopt;
    CellPlace place{position->row, position->column, 0};
    if (position->column < int(position->map.cells.size())) {
        const auto& cell = position->map.cells[std::size_t(position->column)];
        place.columnInCell =
            position->map.displayColumn(selection()->activeOffset - position->rowStart) - cell.displayRange.lowerBound;
    }
    return place;
}

// The counterpart of csvCaretPlace. With no place, a row past the end or no cell map, the
// selection is cleared instead of being left where it was.
void ViewportEditor::placeCaret(const std::optional<CellPlace>& place) {
    auto row = place && document() && place->row < model_.totalRows() ? model_.row(VisualRow(place->row)) : std::nullopt;
    auto map = row ? model_.csvRowMap(*row) : std::nullopt;
    if (!map) return model_.setSelection(std::nullopt);
    if (document()) document()->undoStack().breakCoalescing();
    model_.desiredCaretX.reset();
    const int64_t rowStart = row->byteRange.lowerBound;
    // The row has fewer cells than the place asks for, so the caret goes to the row's end and the
    // wanted column is recorded after the selection is set.
    if (place->column >= int(map->cells.size())) {
        model_.setSelection(TextSelection::caret(rowStart + int64_t(map->bytes.size())));
        model_.setCSVCaretColumn(place->column);
        return;
    }
    const auto& cell = map->cells[std::size_t(place->column)];
    // A place further in than the cell is wide stops at the cell's end: 8 columns into a cell of 5
    // gives 5.
    const int64_t column = cell.displayRange.lowerBound + std::clamp<int64_t>(place->columnInCell, 0, cell.displayRange.count());
    // The cell's own bytes: a column at the end of the row's last cell answers the row's end,
    // which is that cell's end too.
    const int64_t inCell = std::clamp(map->byteOffset(column), cell.valueStart, cell.byteRange.upperBound);
    model_.setSelection(TextSelection::caret(rowStart + inCell));
}

// Selects the value of the target cell, or puts a caret at the row's end when the row lacks that
// cell. Without a column it goes to the layout's last one. A given column must not be negative,
// since it indexes the cells directly; a row out of range just beeps.
void ViewportEditor::moveToCell(int64_t rowIndex, std::optional<int> column) {
    if (!document() || rowIndex < 0 || rowIndex >= model_.totalRows()) return beep();
    auto row = model_.row(VisualRow(rowIndex));
    auto map = row ? model_.csvRowMap(*row) : std::nullopt;
    if (!map) return beep();
    const auto& layout = model_.table().columnLayout();
    int c = column ? *column : std::max(0, layout ? int(layout->columnWidths.size()) - 1 : 0);
    document()->undoStack().breakCoalescing();
    model_.desiredCaretX.reset();
    const int64_t rowStart = row->byteRange.lowerBound;
    int64_t anchor;
    if (c >= int(map->cells.size())) {
        anchor = rowStart + int64_t(map->bytes.size());
        model_.setSelection(TextSelection::caret(anchor));
        model_.setCSVCaretColumn(c);
    } else {
        const auto& cell = map->cells[std::size_t(c)];
        anchor = rowStart + cell.valueStart;
        model_.setSelection(TextSelection{anchor, rowStart + cell.valueEnd});
    }
    model_.scrollByteIntoView(anchor);
}

// Going back from the first column lands in the last column of the row before, and beeps on row 0
// because moveToCell refuses row -1. Going forward from the last one adds a cell: with 3 columns,
// column 2 gives target 3, which is appended.
void ViewportEditor::moveToAdjacentCSVCell(bool forward) {
    const auto& layout = model_.table().columnLayout();
    auto position = csvCaretPosition();
    if (!layout || !position) return beep();
    const int target = position->column + (forward ? 1 : -1);
    if (target < 0) return moveToCell(position->row - 1, std::nullopt);
    if (target >= int(layout->columnWidths.size())) return appendCSVColumn(target, position->rowStart, position->map);
    moveToCell(position->row, target);
}

// The column is recorded before the delimiters are made, since that call is passed just bytes and
// a range. The caret has therefore already moved when editing turns out to be refused.
void ViewportEditor::appendCSVColumn(int column, int64_t rowStart, const CSVRowMap& map) {
    const int64_t p = rowStart + int64_t(map.bytes.size());
    model_.setSelection(TextSelection::caret(p));
    model_.setCSVCaretColumn(column);
    document()->undoStack().breakCoalescing();
    if (!isEditingAllowed()) return beep();
    Bytes delimiters = csvDelimitersCreatingCaretCell({}, {p, p});
    replace({p, p}, delimiters);
    finishEdit(p + int64_t(delimiters.size()));
}

void ViewportEditor::moveToCSVCellBelow() {
    auto position = csvCaretPosition();
    if (!document() || !position) return beep();
    // On the last row there is nothing below to move to, so a new row is started at its end with
    // the same column.
    if (position->row + 1 >= model_.totalRows()) {
        return appendCSVRow(position->rowStart + int64_t(position->map.bytes.size()), position->column);
    }
    moveToCell(position->row + 1, position->column);
}

void ViewportEditor::appendCSVRow(int64_t offset, int column) {
    model_.setSelection(TextSelection::caret(offset));
    document()->undoStack().breakCoalescing();
    if (!isEditingAllowed()) return beep();
    Bytes newline = csvDelimitersCreatingCaretCell(document()->newlineBytes(), {offset, offset});
    replace({offset, offset}, newline);
    finishEdit(offset + int64_t(newline.size()));
    // Column 0 is where the new row begins, so it needs no recorded column. This follows
    // finishEdit, hence the separate request to redraw.
    model_.setCSVCaretColumn(column >= 1 ? std::optional<int>(column) : std::nullopt);
    if (model_.needsDisplay) model_.needsDisplay();
}

std::optional<ByteRange> ViewportEditor::selectedCSVRows() const {
    auto current = selection();
    if (!current || !document()) return std::nullopt;
    ByteRange range = current->range();
    // The last selected byte decides the last row, so a selection ending just after a line break
    // does not take the next row. If the first line is bytes 0 to 5 with its break, selecting 0 to
    // 5 looks at byte 4 and yields that line alone.
    const int64_t last = range.isEmpty() ? range.lowerBound : range.upperBound - 1;
    EditedLayout& layout = document()->layout();
    return ByteRange{layout.lineRange(ByteOffset(range.lowerBound)).lowerBound, layout.lineRange(ByteOffset(last)).upperBound};
}

// Compares the end of the whole range with the end of its first line; a further end means at least
// two rows.
bool ViewportEditor::selectionSpansCSVRows() const {
    auto rows = selectedCSVRows();
    if (!rows) return false;
    return rows->upperBound > document()->layout().lineRange(ByteOffset(rows->lowerBound)).upperBound;
}

bool ViewportEditor::hasTableHeaderAt(int64_t rowsStart) const { return model_.table().hasHeaderRow() && rowsStart == 0; }

// A row put above the header would itself become the first row, so that place is refused.
bool ViewportEditor::canAddCSVRowAbove() const {
    auto rows = selectedCSVRows();
    return isTableMode() && isEditingAllowed() && rows && !hasTableHeaderAt(rows->lowerBound);
}

bool ViewportEditor::canAddCSVRowBelow() const { return isTableMode() && isEditingAllowed() && selection(); }

// Testing the start is enough to protect the header: a range that includes it has to begin at byte
// 0.
bool ViewportEditor::canDeleteCSVRows() const {
    auto rows = selectedCSVRows();
    return isTableMode() && isEditingAllowed() && rows && !rows->isEmpty() && !hasTableHeaderAt(rows->lowerBound);
}

bool ViewportEditor::canInsertCSVColumn() const {
    return isTableMode() && isEditingAllowed() && selection() && csvCaretPosition();
}

// One column must remain, and the caret's column must lie within the layout. The position can be
// dereferenced because canInsertCSVColumn has just checked it.
bool ViewportEditor::canDeleteCSVColumn() const {
    if (!canInsertCSVColumn()) return false;
    const auto& layout = model_.table().columnLayout();
    return layout && layout->columnWidths.size() > 1 && csvCaretPosition()->column < int(layout->columnWidths.size());
}

Bytes ViewportEditor::emptyCSVRow() const {
    const auto& layout = model_.table().columnLayout();
    Bytes delimiter = encodedDelimiter();
    Bytes row;
    if (!layout) return row;
    // One delimiter fewer than there are columns: 4 columns give 3 delimiters.
    for (int i = 0; i + 1 < int(layout->columnWidths.size()); ++i) row.insert(row.end(), delimiter.begin(), delimiter.end());
    return row;
}

// bytesAfterCaret is counted back from the end of the inserted bytes to place the caret.
// Coalescing is broken on both sides, which keeps the new row apart from typing before and after
// it in the undo history.
void ViewportEditor::insertCSVRow(const Bytes& bytes, int64_t offset, int64_t bytesAfterCaret) {
    document()->undoStack().breakCoalescing();
    model_.setCSVCaretColumn(std::nullopt);
    if (!isEditingAllowed()) return beep();
    Bytes inserted = csvDelimitersCreatingCaretCell(bytes, {offset, offset});
    replace({offset, offset}, inserted);
    finishEdit(offset + int64_t(inserted.size()) - bytesAfterCaret);
    document()->undoStack().breakCoalescing();
}

void ViewportEditor::addRowAbove() {
    if (!canAddCSVRowAbove()) return beep();
    Bytes row = emptyCSVRow();
    const Bytes& newline = document()->newlineBytes();
    row.insert(row.end(), newline.begin(), newline.end());
    // The whole insertion counts as after the caret, so the caret stays at the old offset, now the
    // first cell of the new row.
    insertCSVRow(row, selectedCSVRows()->lowerBound, int64_t(row.size()));
}

void ViewportEditor::addRowBelow() {
    if (!canAddCSVRowBelow()) return beep();
    Bytes empty = emptyCSVRow();
    Bytes row = document()->newlineBytes();
    row.insert(row.end(), empty.begin(), empty.end());
    // The break comes first here. With three columns and a one-byte break, three bytes go in and
    // two lie after the caret, which lands right behind the break in the new row's first cell.
    insertCSVRow(row, model_.lineContentRange(selection()->activeOffset).upperBound, int64_t(empty.size()));
}

void ViewportEditor::deleteRow() {
    if (!canDeleteCSVRows()) return beep();
    document()->undoStack().breakCoalescing();
    model_.setCSVCaretColumn(std::nullopt);
    ByteRange range = *selectedCSVRows();
    const int64_t length = document()->length();
    // The last line without a line break takes the break before it along.
    if (range.lowerBound > 0 && range.upperBound == length && document()->byte(length - 1) != uint8_t('\n'))
        range.lowerBound = model_.lineContentRange(range.lowerBound - 1).upperBound;
    // For "a\nb" with the second row deleted, the range 2 to 3 has become 1 to 3, leaving "a"
    // without an empty line after it.
    replace(range, {});
    finishEdit(range.lowerBound);
    // When the last row goes, finishEdit leaves the caret at the end of the row before; this
    // brings it to that row's start.
    model_.setSelection(TextSelection::caret(model_.lineContentRange(selection()->activeOffset).lowerBound));
}

void ViewportEditor::addColumn(bool after) {
    if (!canInsertCSVColumn()) return beep();
    int column = csvCaretPosition()->column;
    // The first argument is the index the new column gets, the second the caret's own column. From
    // column 2, adding after passes 3 and 2, adding before passes 2 and 2.
    if (onCSVColumnChange) onCSVColumnChange(CSVColumnChange::insertion(after ? column + 1 : column, column));
}

void ViewportEditor::deleteColumn() {
    if (!canDeleteCSVColumn()) return beep();
    if (onCSVColumnChange) onCSVColumnChange(CSVColumnChange::removal(csvCaretPosition()->column));
}

} // namespace quorvex
