/*
 * Holds the state of a text view (document, scroll position, selection, focus, table mode) and
 * converts between byte offsets, visual rows and view coordinates. Changes mostly follow one
 * pattern: clamp, store, ask for a redisplay, then notify the owner by callback. Caret commands
 * work out a target offset, pass it through applyMove() to setSelection(), and then scroll it into
 * view. Since rows are cut to the view's width, a new size, font or document pushes the wrap width
 * to the layout before the scroll position is clamped against the new row count. For painting,
 * seedState() must run before keepRowStates().
 */
#include "Views/Viewport/ViewportModel.hpp"

#include <algorithm>
#include <cmath>

#include "Engine/EditedDocument.hpp"
#include "Platform/UTF8.hpp"
#include "Search/EditModel.hpp"
#include "Search/SearchScan.hpp"
#include "Views/Viewport/WordWindow.hpp"

namespace quorvex {

// The measurer is held by pointer so that fontDidChange() can swap it; it has to stay alive until
// then.
ViewportModel::ViewportModel(RowMeasurer& measurer) : measurer_(&measurer), theme_(&HighlightTheme::standard()) {}

// The document is shared and may outlive the model, and its layout holds a callback that captures
// this model.
ViewportModel::~ViewportModel() { detachLayout(); }

// Document and language

void ViewportModel::load(std::shared_ptr<EditedDocument> document) {
    // Has to precede the assignment: afterwards the old layout is out of reach and would keep
    // calling into this model.
    detachLayout();
    document_ = std::move(document);
    // Only a newly loaded document may make the gutter narrow again; within one document it just
    // grows.
    widestGutterDigits_ = 1;
    attachLayout();
    table_.dropRowMap();
    scrollRow_ = 0;
    horizontalOffset_ = 0;
    widestDrawnRowWidth_ = 0;
    searchScan.reset();
    currentMatchOffset.reset();
    markedByteRange.reset();
    desiredCaretX.reset();
    setSelection(std::nullopt);
    pushWrapWidth();
    // setSelection() ran its callbacks before the new wrap width was pushed, so a width noted in
    // between is dropped as well.
    widestDrawnRowWidth_ = 0;
    redisplay();
}

// Unlike load(), this keeps the selection, the search scan, the gutter width and both scroll
// positions. The caller has to make sure that the selection's offsets fit the new document.
void ViewportModel::replaceDocumentKeepingPosition(std::shared_ptr<EditedDocument> document) {
    detachLayout();
    document_ = std::move(document);
    attachLayout();
    table_.dropRowMap();
    pushWrapWidth();
    widestDrawnRowWidth_ = 0;
    // Passing the stored value clamps it again, which matters when the new document has fewer
    // rows.
    setScrollRow(scrollRow_);
    redisplay();
}

void ViewportModel::attachLayout() {
    // Checkpoints describe the text of one document, so a newly attached layout starts with none.
    checkpoints_ = HighlightCheckpoints{};
    displayCheckpointsScan_.reset();
    if (!document_) return;
    // The layout reports the first row an edit changed; later checkpoints no longer hold.
    document_->layout().rowsDidChange = [this](VisualRow firstChangedRow) { checkpoints_.keepRowsBefore(firstChangedRow.value); };
}

void ViewportModel::detachLayout() {
    if (document_) document_->layout().rowsDidChange = nullptr;
}

// Stored states come from the old language's rules, so both sets of checkpoints are discarded
// together with the switch.
void ViewportModel::setLanguage(const Language& language) {
    rowTokenCache_.setLanguage(language);
    checkpoints_ = HighlightCheckpoints{};
    displayCheckpointsScan_.reset();
    redisplay();
}

// While a replace-all is pending, the rows show text that the byte offsets do not count, so an
// edit could not be placed by what is on screen.
bool ViewportModel::isEditingAllowed() const {
    return document_ && document_->isEditable() && !document_->hasDisplayTransform() && !editingSuspended;
}

// Size and font

void ViewportModel::setViewSize(double width, double height) {
    // Must be asked before the size changes: whether the end is in view depends on the old height.
    const bool showsEnd = keepsEndInView && document_ && isScrolledToEnd();
    const bool widthChanged = std::max(0.0, width) != width_;
    width_ = std::max(0.0, width);
    height_ = std::max(0.0, height);
    // Comes before the scroll position is set, because a new width changes how many rows there are
    // to scroll through.
    pushWrapWidth();
    // Rows are cut to the width: only a new width makes the widths drawn so far stale. (A sideways
    // bar that comes and goes changes the height alone, and must not take its own range away.)
    if (widthChanged) {
        widestDrawnRowWidth_ = 0;
        if (onHorizontalChange) onHorizontalChange();
    }
    setScrollRow(showsEnd ? maxScrollRow() : scrollRow_);
    redisplay();
}

void ViewportModel::fontDidChange(RowMeasurer& measurer) {
    measurer_ = &measurer;
    widestDrawnRowWidth_ = 0;
    pushWrapWidth();
    widestDrawnRowWidth_ = 0;
    setScrollRow(scrollRow_);
    redisplay();
    // Sent even if the scroll row stayed the same, since a new line height changes how many rows
    // make a page. When the row did change, the owner is told twice.
    if (onScrollChange) onScrollChange();
}

void ViewportModel::pushWrapWidth() {
    if (document_) document_->layout().setWrapBytes(currentWrapBytes());
}

// Geometry

int64_t ViewportModel::totalRows() const { return document_ ? document_->layout().visualRowCount() : 0; }

// A const getter that remembers its largest result, so calling it can widen the gutter for good.
int ViewportModel::gutterDigits() const {
    int64_t lines = 1;
    if (document_) {
        EditedLayout& layout = document_->layout();
        // While the index is still counting, the count it is expected to end with and a tenth more:
        // an estimate just under a power of ten that the count ends above would widen the gutter.
        const int64_t toCome = layout.linesToCome();
        lines = layout.gutterLineCount() + toCome;
        // With 9,500 lines expected, the extra tenth gives 10,450 and so five digits from the
        // start, and the text need not shift when the count passes 9,999.
        if (toCome > 0) lines += lines / 10;
    }
    int digits = 1;
    for (lines = std::max<int64_t>(1, lines); lines >= 10; lines /= 10) ++digits;
    // The gutter never narrows while the document is shown: the text beside it stays where it was
    // drawn when an estimate was too high or lines go away.
    widestGutterDigits_ = std::max(widestGutterDigits_, digits);
    return widestGutterDigits_;
}

double ViewportModel::gutterWidth() const {
    return document_ ? metrics().characterWidth * gutterDigits() + 2 * gutterPadding : 0;
}

double ViewportModel::textAreaWidth() const { return std::max(0.0, width_ - gutterWidth() - gutterPadding); }

// Counts only rows that fit whole below the header: a height of 100, a header of 20 and a line
// height of 18 give 80 / 18 = 4.4, so 4. It is never less than 1, which page moves and clamping
// rely on.
int64_t ViewportModel::rowsPerPage() const {
    double lineHeight = metrics().lineHeight;
    if (lineHeight <= 0) return 1;
    return std::max<int64_t>(1, int64_t((height_ - headerOffset()) / lineHeight));
}

// The position at which the last row closes the page: 100 rows with 30 to a page give 70, and a
// document shorter than a page gives 0.
double ViewportModel::maxScrollRow() const {
    if (!document_) return 0;
    return double(std::max<int64_t>(0, totalRows() - rowsPerPage()));
}

// The number of character cells in the text area is used as a byte count, so a width of 800 at 8
// per character cuts rows at 100 bytes. The minimum keeps a very narrow view from cutting them to
// almost nothing.
int64_t ViewportModel::currentWrapBytes() const {
    double characterWidth = metrics().characterWidth;
    if (!document_ || characterWidth <= 0) return defaultWrapBytes;
    return std::max<int64_t>(minimumWrapBytes, int64_t(textAreaWidth() / characterWidth));
}

// Gives nothing when there is no document or the layout returns no row for the index.
std::optional<ViewRow> ViewportModel::row(VisualRow index) const {
    auto found = rows({index, index + 1});
    if (found.empty()) return std::nullopt;
    return found.front();
}

std::vector<ViewRow> ViewportModel::rows(RowRange range) const {
    if (!document_ || range.isEmpty()) return {};
    return document_->layout().visualLines(range);
}

// Position

void ViewportModel::setScrollRow(double value) {
    double clamped = 0;
    if (document_ && !std::isnan(value)) clamped = std::clamp(value, 0.0, maxScrollRow());
    // The early return lets callers pass the current value just to clamp it, without a redisplay
    // or a callback. NaN counts as 0.
    if (clamped == scrollRow_) return;
    scrollRow_ = clamped;
    redisplay();
    if (onScrollChange) onScrollChange();
}

// Does not clamp: a y above or below the text gives a row index outside the document, which
// callers must handle. At scroll row 10.5 with a line height of 20, a y of 15 below the header
// gives 10 + floor(0.5 + 0.75) = 11.
VisualRow ViewportModel::rowAt(double y) const {
    double first = std::floor(scrollRow_);
    double fraction = scrollRow_ - first;
    return VisualRow(int64_t(first + std::floor(fraction + (y - headerOffset()) / metrics().lineHeight)));
}

void ViewportModel::scrollWheel(double deltaX, double deltaY, bool precise) {
    // An imprecise wheel reports coarse steps, so each is tripled. Positive deltas move towards
    // the start of the document and of the row.
    double factor = precise ? 1 : 3;
    setScrollRow(scrollRow_ - factor * (deltaY / metrics().lineHeight));
    setHorizontalOffset(horizontalOffset_ - factor * deltaX);
    redisplay();
}

// Based on the widest row drawn so far, not on the whole document, so the range grows as wider
// rows come into view.
double ViewportModel::maxHorizontalOffset() const {
    return document_ ? std::max(0.0, widestDrawnRowWidth_ - textAreaWidth()) : 0.0;
}

void ViewportModel::setHorizontalOffset(double value) {
    // The lower limit is applied inside the upper one; as the maximum is never negative, the
    // result lies between 0 and the maximum.
    const double clamped = std::min(maxHorizontalOffset(), std::max(0.0, std::isnan(value) ? 0.0 : value));
    if (clamped == horizontalOffset_) return;
    horizontalOffset_ = clamped;
    redisplay();
    if (onHorizontalChange) onHorizontalChange();
}

// The width only grows here; changes of document, font, view width or columns reset it.
void ViewportModel::noteDrawnRowWidth(double width) {
    if (width <= widestDrawnRowWidth_) return;
    widestDrawnRowWidth_ = width;
    if (onHorizontalChange) onHorizontalChange();
}

// Selection

void ViewportModel::setSelection(std::optional<TextSelection> selection) {
    selection_ = selection;
    // A rectangle or a caret column belongs to the selection it was made with. Code that sets
    // either must do so after this call, or it is cleared here.
    columnSelection.reset();
    table_.caretColumn.reset();
    redisplay();
    if (onSelectionChange) onSelectionChange();
    // Shown at once, so that a moving caret does not vanish in the dark half of its blink.
    caretVisible_ = true;
    updateCaretBlink();
}

// Keeps the anchor and moves only the other end. Without a selection both ends become the offset.
void ViewportModel::setActiveOffset(int64_t offset) {
    TextSelection changed = selection_.value_or(TextSelection::caret(offset));
    changed.activeOffset = offset;
    setSelection(changed);
}

// Movement

void ViewportModel::ensureSelection() {
    // With nothing selected, keyboard movement starts at the first visible row rather than at the
    // top of the document.
    if (!selection_) setSelection(TextSelection::caret(firstVisibleRowStartByte()));
}

void ViewportModel::applyMove(int64_t target, bool extend) {
    // Typing after a caret move must not join the undo step of the typing before it.
    if (document_) document_->undoStack().breakCoalescing();
    if (extend) {
        setActiveOffset(target);
    } else {
        setSelection(TextSelection::caret(target));
    }
}

void ViewportModel::moveCaretHorizontally(bool forward, bool extend) {
    if (!document_) return;
    ensureSelection();
    TextSelection current = *selection_;
    int64_t target;
    // A plain move with text selected only collapses the selection to its edge: right goes to the
    // end, left to the start. Otherwise the caret moves by a whole grapheme, never into the middle
    // of one.
    if (!extend && !current.isCaret()) {
        target = forward ? current.range().upperBound : current.range().lowerBound;
    } else {
        target = forward ? document_->nextGraphemeOffset(current.activeOffset)
                         : document_->previousGraphemeOffset(current.activeOffset);
    }
    desiredCaretX.reset();
    applyMove(target, extend);
    scrollByteIntoView(target);
}

// Moves by visual rows, so a wrapped line takes several steps. The row is clamped to the document,
// so a large step ends on the first or last row.
void ViewportModel::moveCaretVertically(int64_t by, bool extend) {
    if (!document_) return;
    ensureSelection();
    const int64_t active = selection_->activeOffset;
    VisualRow current = visualRow(active);
    // The aim is the x where the vertical run began, not where the caret is now. A caret at x 300
    // that passes a row only 50 wide thus returns to 300 on the next long row; horizontal moves
    // clear the aim.
    double aim = desiredCaretX ? *desiredCaretX : caretX(active, current);
    VisualRow target(std::clamp<int64_t>(current.value + by, 0, std::max<int64_t>(0, totalRows() - 1)));
    int64_t offset = active;
    if (auto targetRow = row(target)) offset = byteOffset(*targetRow, aim);
    applyMove(offset, extend);
    desiredCaretX = aim;
    double t = double(target.value);
    // Scrolls only when the row is out of view, and then puts it a third of a page down. At scroll
    // row 10 with 30 rows, row 39 stays put, while row 40 scrolls to 40 - 10 = 30.
    if (t < scrollRow_ || t > scrollRow_ + double(rowsPerPage()) - 1) setScrollRow(t - double(rowsPerPage()) / 3);
    scrollSidewaysToByte(offset, visualRow(offset));
    redisplay();
}

void ViewportModel::moveCaretByWord(bool forward, bool extend) {
    ensureSelection();
    TextSelection current = *selection_;
    int64_t origin = current.activeOffset;
    // With text selected, a plain word move starts from the edge in the direction of travel, not
    // from the active end.
    if (!extend && !current.isCaret()) origin = forward ? current.range().upperBound : current.range().lowerBound;
    int64_t target = origin;
    if (document_) {
        // Word boundaries are looked for in a window around the origin, and the index found there
        // is turned back into a document offset.
        WordWindow window = WordWindow::around(*document_, textEncoding_, origin);
        target = window.byteOffset(window.wordMoveIndex(forward));
    }
    desiredCaretX.reset();
    applyMove(target, extend);
    scrollByteIntoView(target);
}

// Goes to the ends of the document's line, not of the wrapped row, and stops before the line
// terminator.
void ViewportModel::moveCaretToLineBoundary(bool end, bool extend) {
    ensureSelection();
    ByteRange line = lineContentRange(selection_->activeOffset);
    int64_t target = end ? line.upperBound : line.lowerBound;
    desiredCaretX.reset();
    applyMove(target, extend);
    scrollByteIntoView(target);
}

void ViewportModel::moveCaretToDocumentBoundary(bool end, bool extend) {
    ensureSelection();
    int64_t target = end && document_ ? document_->length() : 0;
    desiredCaretX.reset();
    applyMove(target, extend);
    scrollByteIntoView(target);
}

// The step of one grapheme comes first so that a caret already at the boundary crosses into the
// next line; without it, repeated calls would stay on the same line. The selection is always
// extended.
void ViewportModel::moveParagraph(bool forward) {
    moveCaretHorizontally(forward, true);
    moveCaretToLineBoundary(forward, true);
}

// The view scrolls before the caret moves by the same number of rows, so the caret keeps its
// height on screen. Near the document's ends the scroll is clamped and the caret moves on alone.
void ViewportModel::pageUp(bool extend) {
    setScrollRow(scrollRow_ - double(pageStep()));
    moveCaretVertically(-pageStep(), extend);
}

void ViewportModel::pageDown(bool extend) {
    setScrollRow(scrollRow_ + double(pageStep()));
    moveCaretVertically(pageStep(), extend);
}

void ViewportModel::centerSelectionInVisibleArea() {
    if (!document_ || !selection_) {
        if (beep) beep();
        return;
    }
    double r = double(visualRow(selection_->activeOffset).value);
    // With 31 rows to a page, the caret's row gets 15 rows above it; near the document's ends the
    // clamp wins.
    setScrollRow(r - double(rowsPerPage() - 1) * 0.5);
}

void ViewportModel::scrollByteIntoView(int64_t offset) {
    if (!document_) return;
    const VisualRow index = visualRow(offset);
    double r = double(index.value);
    if (r < scrollRow_ || r > scrollRow_ + double(rowsPerPage()) - 1) setScrollRow(r - double(rowsPerPage()) / 3);
    scrollSidewaysToByte(offset, index);
    redisplay();
}

void ViewportModel::scrollSidewaysToByte(int64_t offset, VisualRow row) {
    // The byte stays a few characters inside the text area's edges.
    const double x = caretX(offset, row);
    // Limited to a quarter of the text area, so that in a narrow view the left and right margins
    // cannot both be violated at once.
    const double margin = std::min(4 * metrics().characterWidth, textAreaWidth() / 4);
    // The target may lie in a row not drawn yet. Noting its x first widens the range, as
    // setHorizontalOffset() would otherwise clamp the scroll short of it.
    noteDrawnRowWidth(x + margin);
    if (x - margin < horizontalOffset_) setHorizontalOffset(x - margin);
    else if (x + margin > horizontalOffset_ + textAreaWidth()) setHorizontalOffset(x + margin - textAreaWidth());
}

ByteRange ViewportModel::lineContentRange(int64_t offset) const {
    if (!document_) return {offset, offset};
    ByteRange line = document_->layout().lineRange(ByteOffset(std::clamp<int64_t>(offset, 0, document_->length())));
    int64_t start = line.lowerBound, end = line.upperBound;
    // Removes LF and then CR, so LF, CRLF and a lone CR are all left out: a line "a\r\n" of three
    // bytes keeps one. The checks against start stop an empty line from running backwards.
    if (end > start && document_->byte(end - 1) == uint8_t('\n')) --end;
    if (end > start && document_->byte(end - 1) == uint8_t('\r')) --end;
    return {start, end};
}

int64_t ViewportModel::firstVisibleRowStartByte() const {
    if (!document_) return 0;
    VisualRow first(std::clamp<int64_t>(int64_t(std::floor(scrollRow_)), 0, std::max<int64_t>(0, totalRows() - 1)));
    auto found = row(first);
    return found ? chunkStartByte(*found) : 0;
}

// Positions

RowContent ViewportModel::rowContent(const ViewRow& row, bool display) const {
    // With display set, the text is read as painted, with a pending replace-all applied; without
    // it, as the byte offsets count it.
    if (!document_) return {};
    return RowText::read(*document_, textEncoding_, row, display);
}

int64_t ViewportModel::chunkStartByte(const ViewRow& row) const {
    if (!document_) return row.byteRange.lowerBound;
    return RowText::chunkStartByte(*document_, textEncoding_, row);
}

VisualRow ViewportModel::visualRow(int64_t offset) const {
    if (!document_) return VisualRow(0);
    return document_->layout().visualRowForLogicalByteOffset(ByteOffset(offset));
}

// Gives an x relative to the start of the row's text, before horizontal scrolling; byteOffset()
// goes the other way. Table rows answer by column, others by measuring the text.
double ViewportModel::rowX(const ViewRow& row, int64_t offset) const {
    if (!document_) return 0;
    if (auto map = csvRowMap(row)) {
        const int64_t inRow = std::clamp(offset, row.byteRange.lowerBound, row.byteRange.upperBound) - row.byteRange.lowerBound;
        for (const RightToLeftCell& own : csvRightToLeftCells(row, *map)) {
            const CSVRowMap::Cell& cell = map->cells[own.cell];
            // The end of the value is included, so a caret behind the cell's last byte is still
            // placed by the cell's own direction.
            if (inRow < cell.valueStart || inRow > cell.valueEnd) continue;
            const double x = measurer_->cellX(own.text, map->textIndex(own.cell, inRow));
            return own.x + std::clamp(x, 0.0, own.width);
        }
        return metrics().characterWidth * double(map->displayColumn(inRow));
    }
    RowContent content = rowContent(row);
    if (offset <= content.start) return 0;
    return measurer_->x(content.drawn, content.utf16Offset(offset));
}

double ViewportModel::caretX(int64_t offset, VisualRow index) const {
    auto found = row(index);
    return found ? rowX(*found, offset) : 0;
}

// Finds the byte nearest to an x measured from the start of the row's text. A negative x counts as
// 0, and table results are capped at the row's end.
int64_t ViewportModel::byteOffset(const ViewRow& row, double x) const {
    x = std::max(0.0, x);
    if (!document_) return 0;
    const ByteRange range = row.byteRange;
    if (auto map = csvRowMap(row)) {
        // Right-to-left cells are tried first, because in them a column further right is an
        // earlier character and the column arithmetic below would not hold.
        for (const RightToLeftCell& own : csvRightToLeftCells(row, *map)) {
            if (x < own.x || x >= own.x + own.width) continue;
            const int64_t index = measurer_->cellIndex(own.text, x - own.x);
            return std::min(range.upperBound, range.lowerBound + map->byteOffset(own.cell, index));
        }
        // Rounds to the nearest column edge: at a character width of 10, an x of 27 becomes column
        // 3 and 24 becomes 2. The tiny minimum prevents a division by zero.
        int64_t column = int64_t(std::llround(x / std::max(1e-9, metrics().characterWidth)));
        return std::min(range.upperBound, range.lowerBound + map->byteOffset(column));
    }
    if (document_->hasDisplayTransform()) {
        // What is drawn is not what the offsets count: place by character cells.
        double characterWidth = std::max(1e-9, metrics().characterWidth);
        int64_t cells = int64_t(std::llround(x / characterWidth));
        return std::clamp(range.lowerBound + cells, range.lowerBound, range.upperBound);
    }
    RowContent content = rowContent(row);
    if (content.drawn.empty()) return content.start;
    int64_t index = std::clamp<int64_t>(measurer_->index(content.drawn, x), 0, int64_t(content.drawn.size()));
    return content.byteOffset(index);
}

// Unlike rowAt(), this always gives a usable index: a y in the header band counts as the top
// visible row, and one below the text as the last row.
VisualRow ViewportModel::visualRowIndex(double y) const {
    double base = std::floor(scrollRow_);
    double inside = std::max(0.0, y - headerOffset()) + (scrollRow_ - base) * metrics().lineHeight;
    int64_t index = int64_t(base) + int64_t(std::floor(inside / metrics().lineHeight));
    return VisualRow(std::clamp<int64_t>(index, 0, std::max<int64_t>(1, totalRows()) - 1));
}

int64_t ViewportModel::byteOffsetAt(double x, double y) const {
    if (!document_) return 0;
    auto found = row(visualRowIndex(y));
    // When no row is found, the position is the end of the document.
    return found ? byteOffset(*found, textX(x)) : document_->length();
}

// Table mode

void ViewportModel::setCSVRendering(std::optional<CSVDialect> dialect, std::optional<CSVColumnLayout> layout) {
    table_.set(std::move(dialect), std::move(layout));
    // Widths measured in the previous mode say nothing about the new layout, so the sideways range
    // starts afresh.
    widestDrawnRowWidth_ = 0;
    setScrollRow(scrollRow_);
    redisplay();
}

void ViewportModel::setCSVSortIndicator(std::optional<ViewportTable::SortIndicator> indicator) {
    table_.sortIndicator = indicator;
    redisplay();
}

void ViewportModel::applyCSVChosenColumnWidths(const std::map<int, int>& widths) {
    // Widths already in effect change nothing, and the range noted so far stays valid.
    if (!table_.applyChosenColumnWidths(widths)) return;
    widestDrawnRowWidth_ = 0;
    redisplay();
}

void ViewportModel::restoreCSVColumnWidths(const CSVColumnWidths& widths) {
    if (!table_.restoreColumnWidths(widths)) return;
    widestDrawnRowWidth_ = 0;
    redisplay();
}

void ViewportModel::sizeCSVColumnToContent(int column) {
    if (!table_.sizeColumnToContent(column)) return;
    widestDrawnRowWidth_ = 0;
    redisplay();
    // Of the calls that change widths, only this one reports back, as the new width was worked out
    // here and the owner does not know it yet.
    if (onCSVColumnResize) onCSVColumnResize();
}

void ViewportModel::widenCSVColumnsToFitRow(int64_t offset) {
    if (!table_.isActive() || !document_) return;
    auto found = row(visualRow(offset));
    // A wrapped row holds only a piece of its line, so its fields cannot be measured. The caller
    // has to ask for the redisplay, since widening here does not.
    if (!found || RowShape::isWrapped(*found)) return;
    if (table_.widenToFit(UTF8::fromUTF16(rowContent(*found, true).decoded.text))) widestDrawnRowWidth_ = 0;
}

std::string ViewportModel::csvColumnTitle(int column) const {
    std::optional<std::string> header;
    if (document_) {
        if (auto first = row(VisualRow(0))) header = UTF8::fromUTF16(rowContent(*first, true).decoded.text);
    }
    return table_.columnTitle(column, header);
}

std::optional<CSVRowMap> ViewportModel::csvRowMap(const ViewRow& row) const {
    if (!document_) return std::nullopt;
    const CSVRowMap* map = table_.rowMap(row, *document_, textEncoding_);
    if (!map) return std::nullopt;
    // Returns a copy, which stays valid after the table drops its own map.
    return *map;
}

// Pairs the cells that the table draws separately with the map's cells by their starting column,
// and keeps those that hold right-to-left text. A drawn cell without a partner in the map is left
// out.
std::vector<ViewportModel::RightToLeftCell> ViewportModel::csvRightToLeftCells(const ViewRow& row, const CSVRowMap& map) const {
    std::vector<RightToLeftCell> found;
    const double characterWidth = metrics().characterWidth;
    for (ViewportTable::RowCell& drawn : table_.drawnRow(UTF8::fromUTF16(rowContent(row).decoded.text)).cells) {
        auto cell = std::find_if(map.cells.begin(), map.cells.end(),
                                 [&](const CSVRowMap::Cell& c) { return c.displayRange.lowerBound == drawn.column; });
        if (cell == map.cells.end() || !measurer_->hasRightToLeft(drawn.text)) continue;
        found.push_back({std::size_t(cell - map.cells.begin()), std::move(drawn.text), characterWidth * drawn.column,
                         characterWidth * drawn.width});
    }
    return found;
}

// Gives view coordinates, with the scroll offset already taken off, so dividers outside the view
// are included. The position in the list is the column number.
std::vector<double> ViewportModel::csvDividerPositions() const {
    std::vector<double> positions;
    if (!document_) return positions;
    const double origin = textOriginX() - horizontalOffset_;
    for (int offset : table_.dividerCharacterOffsets()) positions.push_back(origin + metrics().characterWidth * offset);
    return positions;
}

// Answers only within the top line of the view, and within 3 to either side of a divider. Where
// two dividers are that close, the left one wins.
std::optional<int> ViewportModel::csvDividerColumn(double x, double y) const {
    if (!table_.isActive() || x < 0 || x > width_ || y < 0 || y > metrics().lineHeight) return std::nullopt;
    auto positions = csvDividerPositions();
    for (size_t c = 0; c < positions.size(); ++c)
        if (std::abs(x - positions[c]) <= 3) return int(c);
    return std::nullopt;
}

namespace {

// The first column whose divider lies right of x.
std::optional<int> columnLeftOf(const std::vector<double>& dividers, double x) {
    // Relies on the dividers ascending. With dividers at 40 and 90, an x of 30 is in column 0 and
    // 50 in column 1, while 95 is past the last column and gives nothing.
    for (size_t c = 0; c < dividers.size(); ++c)
        if (dividers[c] > x) return int(c);
    return std::nullopt;
}

} // namespace

std::optional<int> ViewportModel::csvHeaderColumn(double x, double y) const {
    if (!table_.isActive() || !table_.hasHeaderRow() || !document_) return std::nullopt;
    // A pinned header occupies the top band whatever row is scrolled beneath it; otherwise the row
    // under y must itself belong to the first line.
    if (isPinnedHeaderVisible()) {
        if (y >= metrics().lineHeight) return std::nullopt;
    } else {
        auto found = row(rowAt(y));
        if (!found || found->documentLine != DocumentLine(0)) return std::nullopt;
    }
    if (x < gutterWidth()) return std::nullopt;
    return columnLeftOf(csvDividerPositions(), x);
}

std::optional<int> ViewportModel::csvVirtualColumn(double x, double y) const {
    if (!document_) return std::nullopt;
    auto column = columnLeftOf(csvDividerPositions(), x);
    if (!column) return std::nullopt;
    VisualRow index(std::clamp<int64_t>(rowAt(y).value, 0, std::max<int64_t>(0, totalRows() - 1)));
    auto found = row(index);
    if (!found) return std::nullopt;
    auto map = csvRowMap(*found);
    // Answers only for columns that the row has no cell for. In a row with three cells, column 3
    // is returned, while columns 0 to 2 give nothing.
    if (!map || *column < int(map->cells.size())) return std::nullopt;
    return column;
}

// Focus and keys

void ViewportModel::setFocused(bool focused) {
    focused_ = focused;
    updateCaretBlink();
    redisplay();
}

// Blinking needs focus and a caret, not a selected range. The owner is told only when blinking
// starts or stops, so repeated calls do not restart it, and whenever it stops the caret is left
// visible.
void ViewportModel::updateCaretBlink() {
    bool shouldBlink = focused_ && selection_ && selection_->isCaret();
    if (shouldBlink) {
        if (blinking_) return;
        caretVisible_ = true;
        blinking_ = true;
        if (onCaretBlinkChange) onCaretBlinkChange(true);
    } else {
        if (blinking_) {
            blinking_ = false;
            if (onCaretBlinkChange) onCaretBlinkChange(false);
        }
        caretVisible_ = true;
    }
}

void ViewportModel::blinkTick() {
    // A tick that arrives after blinking has stopped must not hide the caret.
    if (!blinking_) return;
    caretVisible_ = !caretVisible_;
    redisplay();
}

KeyRoute ViewportModel::routeKey(const KeyPress& press) const {
    return quorvex::routeKey(press, {.hasMarkedText = markedByteRange.has_value(),
                                     .hasSelection = selection_.has_value(),
                                     .isEditingAllowed = isEditingAllowed()});
}

// Scrolls the view without touching the selection. Vertical steps are one row each and rely on
// setScrollRow() for the redisplay.
void ViewportModel::browse(KeyPress::Key key) {
    const double step = browseStepCharacters * metrics().characterWidth;
    switch (key) {
    case KeyPress::Key::down: setScrollRow(scrollRow_ + 1); return;
    case KeyPress::Key::up: setScrollRow(scrollRow_ - 1); return;
    case KeyPress::Key::left: setHorizontalOffset(horizontalOffset_ - step); break;
    case KeyPress::Key::right: setHorizontalOffset(horizontalOffset_ + step); break;
    default: return;
    }
    redisplay();
}

// Highlighting

HighlightState ViewportModel::seedState(VisualRow firstRow) {
    // Cleared first, so that on the paths that have no lasting checkpoints keepRowStates() drops
    // its states instead of storing them in the wrong set.
    seededFrom_ = nullptr;
    if (!document_) return HighlightState::normal();
    // Rows are fetched from the layout a block at a time: a replay walks them in order.
    std::vector<ViewRow> block;
    int64_t blockStart = 0;
    std::u16string buffer;
    HighlightCheckpoints::RowSource source = [&](int64_t index) -> std::u16string_view {
        // An index outside the block fetches a new one starting there, so a forward replay asks
        // the layout once per rowInterval rows.
        if (index < blockStart || index >= blockStart + int64_t(block.size())) {
            blockStart = index;
            block = rows({VisualRow(index), VisualRow(index + HighlightCheckpoints::rowInterval)});
        }
        int64_t at = index - blockStart;
        // The returned view points into this buffer and holds only until the next call. A row past
        // the end reads as empty text.
        buffer = at < int64_t(block.size()) ? rowContent(block[size_t(at)], true).decoded.text : std::u16string();
        return buffer;
    };
    const int64_t length = document_->layout().length();
    HighlightCheckpoints::Document shown{.length = length,
                                         .hasDisplayTransform = false,
                                         .isPlainLanguage = language() == Language::plain()};
    if (!document_->hasDisplayTransform()) {
        displayCheckpointsScan_.reset();
        seededFrom_ = &checkpoints_;
        return checkpoints_.seedState(firstRow.value, source, rowTokenCache_, shown);
    }
    // A pending replace-all changes what rows show. Its rows keep checkpoints of their own once
    // its scan is complete, so a paint never replays the document from its top; meanwhile, and
    // in large documents, a bounded look-back seeds the state.
    const std::shared_ptr<SearchScan>& scan = document_->editModel().matches();
    bool stable = scan && scan->isComplete() && length <= HighlightCheckpoints::boundedReplayDocumentLength;
    if (!stable) {
        shown.hasDisplayTransform = true;
        // A length just above the limit makes even a small document count as a large one, which
        // selects the bounded look-back.
        shown.length = std::max(length, HighlightCheckpoints::boundedReplayDocumentLength + 1);
        // A temporary set is used, so nothing learned from an unfinished scan is kept for later
        // paints.
        return HighlightCheckpoints{}.seedState(firstRow.value, source, rowTokenCache_, shown);
    }
    // These checkpoints belong to one scan. A new scan means other replacements, so they start
    // empty; as the pointer is weak, remembering the scan does not keep it alive.
    if (displayCheckpointsScan_.lock() != scan) {
        displayCheckpoints_ = HighlightCheckpoints{};
        displayCheckpointsScan_ = scan;
    }
    seededFrom_ = &displayCheckpoints_;
    return displayCheckpoints_.seedState(firstRow.value, source, rowTokenCache_, shown);
}

// Stores the states that a paint worked out in the set chosen by the last seedState(), so later
// paints can start closer to their first row. Plain text has no states worth keeping.
void ViewportModel::keepRowStates(VisualRow first, std::vector<HighlightState> states) {
    if (seededFrom_ && language() != Language::plain()) seededFrom_->keepRowStates(first.value, std::move(states));
}

// The result depends on the start state as well as the text, so the same row can give other tokens
// after an edit above it.
RowTokens ViewportModel::rowTokens(const RowContent& content, const HighlightState& start) {
    return rowTokenCache_.tokens(content.decoded.text, start);
}

} // namespace quorvex
