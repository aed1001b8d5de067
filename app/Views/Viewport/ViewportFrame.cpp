/*
 * Turns the model's scroll position, selection, search matches and highlighting into a flat
 * description of one paint, in view coordinates. ViewportFrame::build walks the visible rows from
 * top to bottom, gives each one a RowBuilder, and hands the highlighter's end state of one text
 * row to the next as its start. A RowBuilder fills one FrameRow through its add calls until take()
 * moves the row out. Building also writes back to the model: row states are kept as checkpoints,
 * and the widest row extends the sideways scroll range. In table mode a last step adds the grid,
 * the header and the sort mark.
 */
#include "Views/Viewport/ViewportFrame.hpp"

#include <algorithm>
#include <cmath>

#include "Engine/EditedDocument.hpp"
#include "Platform/UTF8.hpp"
#include "Search/SearchScan.hpp"
#include "Views/Viewport/ViewportModel.hpp"

namespace quorvex {

namespace {

// One row being built: its text as the offsets count it, and as it is shown (they differ only
// while a pending replace-all is displayed).
class RowBuilder {
public:
    RowBuilder(ViewportModel& model, const ViewRow& row, double top, double textX)
        : model_(model), measurer_(model.measurer()), content_(model.rowContent(row)), map_(model.csvRowMap(row)) {
        frame_.row = row;
        frame_.top = top;
        frame_.textX = textX;
        // Read a second time only when a replace-all is pending; otherwise shown() falls back to
        // content_.
        if (model.document()->hasDisplayTransform()) shown_ = model.rowContent(row, true);
    }

    const RowContent& shown() const { return shown_ ? *shown_ : content_; }

    // The row x of a byte offset: 0 at or before the row's first character.
    double x(int64_t offset) const {
        // Table rows are laid out by columns, so the x has to come from the row map rather than
        // from measuring the text.
        if (map_) return model_.rowX(frame_.row, offset);
        if (offset <= content_.start) return 0;
        return measurer_.x(content_.drawn, content_.utf16Offset(offset));
    }

    // Takes x values relative to the row's text and moves them into the view. A reversed pair
    // gives a width of zero, not a negative one.
    FrameRect band(double from, double to) const {
        return {frame_.textX + from, frame_.top, std::max(0.0, to - from), model_.metrics().lineHeight};
    }

    // Where the characters of [lo, hi) (within the row) are drawn: where right-to-left text
    // reverses them, the x of the range's ends is not where its characters are.
    std::vector<XSpan> spans(int64_t lo, int64_t hi) const {
        // Outside tables the measurer splits the range itself. A range that begins before the
        // row's content is measured from index 0.
        if (!map_) {
            if (hi <= lo) return {};
            const int64_t from = lo > content_.start ? content_.utf16Offset(lo) : 0;
            return measurer_.spans(content_.drawn, from, content_.utf16Offset(hi));
        }
        // Table rows are covered from left to right, with `at` marking how far. For [0, 20) and a
        // right-to-left value at bytes 5 to 10, the result is the columns of 0 to 5, the cell's
        // own spans, then the columns of 10 to 20.
        const int64_t start = frame_.row.byteRange.lowerBound;
        const double characterWidth = model_.metrics().characterWidth;
        auto columnX = [&](int64_t offset) { return characterWidth * double(map_->displayColumn(offset - start)); };
        std::vector<XSpan> found;
        int64_t at = lo;
        // Filled on first use, because a row with many matches comes through here once for each of
        // them.
        if (!rightToLeftCells_) rightToLeftCells_ = model_.csvRightToLeftCells(frame_.row, *map_);
        for (const auto& own : *rightToLeftCells_) {
            const CSVRowMap::Cell& cell = map_->cells[own.cell];
            const int64_t valueStart = start + cell.valueStart, valueEnd = start + cell.valueEnd;
            if (valueEnd <= at || valueStart >= hi) continue;
            if (at < valueStart) found.push_back({columnX(at), columnX(valueStart)});
            const int64_t to = std::min(hi, valueEnd);
            // The cell's text may measure wider than its column, so both ends are clamped to keep
            // the highlight out of the neighbouring cell.
            for (XSpan span : measurer_.cellSpans(own.text, map_->textIndex(own.cell, std::max(at, valueStart) - start),
                                                  map_->textIndex(own.cell, to - start)))
                found.push_back({own.x + std::clamp(span.from, 0.0, own.width), own.x + std::clamp(span.to, 0.0, own.width)});
            at = to;
        }
        if (at < hi) found.push_back({columnX(at), columnX(hi)});
        return joinedSpans(std::move(found));
    }

    void addMatches() {
        const ByteRange range = frame_.row.byteRange;
        const auto& scan = model_.searchScan;
        if (!scan || range.isEmpty()) return;
        // A match that begins before the row can still reach into it, so the lookup starts longest
        // - 1 bytes earlier. With the row at 100 and a longest match of 5 it starts at 96, whose
        // match covers byte 100; one at 95 would end just before the row.
        int64_t longest = std::max<int64_t>(1, scan->longestMatchLength());
        int64_t rowEnd = std::max(range.upperBound, content_.end());
        for (ByteRange match : scan->matches({std::max<int64_t>(0, range.lowerBound - longest + 1), rowEnd})) {
            int64_t lo = std::max(match.lowerBound, range.lowerBound), hi = std::min(match.upperBound, rowEnd);
            if (hi <= lo) continue;
            // The limit counts rectangles and is tested before each match, so a match made of
            // several spans can still go a little past it.
            if (int(frame_.matches.size()) >= ViewportModel::maxHighlightsPerRow) break;
            // Compared with the match's own start, not the clipped one, so a match that runs over
            // several rows is marked as current on each of them.
            bool current = model_.currentMatchOffset == match.lowerBound;
            for (XSpan span : spans(lo, hi)) frame_.matches.push_back({band(span.from, span.to), current});
        }
    }

    void addSelection(int64_t visualIndex) {
        if (const auto& rectangle = model_.columnSelection) {
            // The rectangle's slice of this row; where it holds no character, a caret-like bar.
            if (visualIndex < std::min(rectangle->anchorRow, rectangle->activeRow) ||
                visualIndex > std::max(rectangle->anchorRow, rectangle->activeRow))
                return;
            // The edges go from x to bytes and back to x, which snaps them to character boundaries
            // on this row. Both edges landing on the same byte means that the rectangle holds no
            // character here.
            int64_t lo = model_.byteOffset(frame_.row, std::min(rectangle->anchorX, rectangle->activeX));
            int64_t hi = model_.byteOffset(frame_.row, std::max(rectangle->anchorX, rectangle->activeX));
            double from = x(lo);
            if (hi <= lo) {
                const double lineHeight = model_.metrics().lineHeight;
                frame_.caretBar = FrameRect{frame_.textX + from, frame_.top + 1, 1, lineHeight - 2};
                return;
            }
            frame_.selection = {band(from, x(hi))};
            return;
        }
        const auto& selection = model_.selection();
        if (!selection || selection->isCaret()) return;
        auto [lo, hi] = selection->range();
        const ByteRange range = frame_.row.byteRange;
        // Ranges that only touch do not count: a selection of [10, 20) leaves a row at [20, 30)
        // unmarked.
        if (hi <= range.lowerBound || range.upperBound <= lo) return;
        std::vector<XSpan> drawn = spans(std::max(lo, range.lowerBound), std::min(hi, range.upperBound));
        // A selection that goes on past the row reaches the view's right edge.
        if (hi > range.upperBound) drawn.push_back({x(range.upperBound), model_.viewWidth() - frame_.textX});
        for (XSpan span : joinedSpans(std::move(drawn))) frame_.selection.push_back(band(span.from, span.to));
    }

    bool isTableRow() const { return map_.has_value(); }

    // A table row: its fields aligned to the column widths, never highlighted.
    void addTableText() {
        // The table lays out the row's text as shown, so a pending replacement appears in its
        // column. Positions are whole character columns times the character width; nothing is
        // measured here.
        ViewportTable::DrawnRow drawn = model_.table().drawnRow(UTF8::fromUTF16(shown().decoded.text));
        const double characterWidth = model_.metrics().characterWidth;
        frame_.text = std::move(drawn.text);
        for (ViewportTable::RowCell& cell : drawn.cells) {
            frame_.cells.push_back({std::move(cell.text), frame_.textX + characterWidth * cell.column,
                                    characterWidth * cell.width});
        }
        frame_.isBold = model_.table().hasHeaderRow() && frame_.row.documentLine == DocumentLine(0);
        frame_.width = characterWidth * double(drawn.columns);
    }

    // Returns the highlighter's state after this row, which the caller must pass to the row below;
    // otherwise a construct open across rows would lose its colour.
    HighlightState addText(const HighlightState& start) {
        const RowContent& text = shown();
        RowTokens tokens = model_.rowTokens(text, start);
        frame_.text = text.drawn;
        frame_.runs = model_.theme().styledRuns(int64_t(text.drawn.size()), tokens.tokens);
        frame_.width = measurer_.width(text.drawn);
        return tokens.endState;
    }

    // Reads frame_.text, so the row's text must have been added before.
    void addTabMarks() {
        const auto& text = frame_.text;
        const double lineHeight = model_.metrics().lineHeight;
        for (size_t t = 0; t < text.size(); ++t) {
            if (text[t] != u'\t') continue;
            double start = frame_.textX + measurer_.x(text, int64_t(t)) + 2;
            double end = frame_.textX + measurer_.x(text, int64_t(t) + 1) - 2;
            // The arrow keeps 2 clear on either side and needs 3 for itself, so a tab narrower
            // than 7 gets none.
            if (end - start >= 3) frame_.tabs.push_back({start, end, frame_.top + std::round(lineHeight * 0.5) + 0.5});
        }
    }

    void addInvisibles() {
        const RowContent& text = shown();
        auto terminator = RowText::lineTerminator(*model_.document(), frame_.row);
        auto marks = InvisibleCharacters::marks(text.decoded.text, terminator, text.start == 0);
        if (marks.empty()) return;
        // The marks were found in the decoded text but are placed against the text as drawn, so
        // this too has to follow addText().
        auto placements = InvisibleMarks::placements(frame_.text, marks, measurer_);
        frame_.invisibles = InvisibleMarks::shapes(placements, frame_.top, frame_.textX, measurer_);
    }

    void addMarkedUnderline() {
        const auto& marked = model_.markedByteRange;
        const ByteRange range = frame_.row.byteRange;
        if (!marked) return;
        int64_t lo = std::max(marked->lowerBound, range.lowerBound), hi = std::min(marked->upperBound, range.upperBound);
        // A marked range that merely touches the row is skipped: [12, 12) remains of [10, 12) on a
        // row that begins at 12. A marked range that is itself empty passes and gives an underline
        // of no width.
        if (hi < lo || (hi == lo && !marked->isEmpty())) return;
        double from = x(lo), to = x(hi);
        frame_.markedUnderline = FrameRect{frame_.textX + from, frame_.top + model_.metrics().lineHeight - 2.5,
                                           std::max(0.0, to - from), 1.5};
    }

    // Leaves the builder's row moved from, so it must be the last call on it.
    FrameRow take() { return std::move(frame_); }

private:
    // A table row's cells that hold right-to-left text, found once for all its highlights.
    mutable std::optional<std::vector<ViewportModel::RightToLeftCell>> rightToLeftCells_;
    ViewportModel& model_;
    RowMeasurer& measurer_;
    RowContent content_;
    std::optional<RowContent> shown_;
    // Set only for a table row; its presence decides between column positions and measured ones.
    std::optional<CSVRowMap> map_;
    FrameRow frame_;
};

std::u16string decimal(int64_t value) {
    std::string digits = std::to_string(value);
    // The digits are ASCII, so widening them one by one gives valid UTF-16.
    return std::u16string(digits.begin(), digits.end());
}

// Runs after the rows are built, with the same fraction, so that lines and rows scroll together.
// The fraction is the part of the top row that is scrolled out of view.
TableFrame buildTable(ViewportModel& model, size_t rowCount, double fraction) {
    TableFrame table;
    const FontMetrics& metrics = model.metrics();
    const double header = model.headerOffset();
    const double clipLeft = model.textOriginX(), clipRight = model.viewWidth();
    table.gridClip = {clipLeft, header, std::max(0.0, clipRight - clipLeft), std::max(0.0, model.viewHeight() - header)};
    const std::vector<double> dividers = model.csvDividerPositions();
    // Horizontal lines end at the last divider, or at the view's edge when that comes sooner or
    // there are no dividers.
    table.gridRight = std::min(dividers.empty() ? clipRight : dividers.back(), clipRight);
    for (size_t i = 1; i <= rowCount; ++i) {
        // Row i ends at i - fraction line heights below the header. With a header of 20, a line
        // height of 20 and a fraction of 0.25, the first line lies at 20 + 15 - 0.5 = 34.5.
        table.rowLines.push_back(header + metrics.lineHeight * (double(i) - fraction) - 0.5);
    }
    for (double x : dividers) {
        if (x >= clipLeft && x <= clipRight) table.columnLines.push_back(x + 0.5);
        if (x >= model.gutterWidth() && x <= clipRight) table.dividerMarks.push_back(x + 0.5);
    }
    // dividers[c] is the right edge of column c, so an indicator for a column without a divider
    // gives no mark.
    auto sortMark = [&](double rowTop) -> std::optional<SortMark> {
        const auto& indicator = model.table().sortIndicator;
        if (!indicator || !model.table().hasHeaderRow() || indicator->column < 0 ||
            indicator->column >= int(dividers.size()))
            return std::nullopt;
        return SortMark{dividers[size_t(indicator->column)], rowTop, indicator->descending};
    };
    if (model.isPinnedHeaderVisible()) {
        auto first = model.row(VisualRow(0));
        if (first && !RowShape::isWrapped(*first)) {
            // Drawn at the top of the view whatever the vertical position, but shifted sideways
            // with the rows so its fields stay above their columns.
            RowBuilder builder(model, *first, 0, model.textOriginX() - model.horizontalOffset());
            builder.addTableText();
            table.pinnedHeader = builder.take();
            table.sortMark = sortMark(0);
        }
    } else {
        auto rows = model.rows({VisualRow(int64_t(std::floor(model.scrollRow()))), VisualRow(int64_t(std::floor(model.scrollRow())) + 1)});
        if (!rows.empty() && rows[0].documentLine == DocumentLine(0)) table.sortMark = sortMark(header - fraction * metrics.lineHeight);
    }
    return table;
}

} // namespace

ViewportFrame ViewportFrame::build(ViewportModel& model) {
    ViewportFrame frame;
    const FontMetrics& metrics = model.metrics();
    frame.lineHeight = metrics.lineHeight;
    frame.gutterWidth = model.gutterWidth();
    frame.textOriginX = model.textOriginX();
    // The frame still says showsPlaceholder here, but already carries the line height and gutter
    // measures.
    if (!model.document() || model.totalRows() < 1) return frame;
    frame.showsPlaceholder = false;

    // Setting the offset to itself clamps it again, since the range may have shrunk since the last
    // paint. This has to come before textX is taken from it.
    model.setHorizontalOffset(model.horizontalOffset());
    const int64_t first = int64_t(std::floor(model.scrollRow()));
    // The page counts whole rows only, while a part of a row may show at both ends. A view 3.97
    // rows high at fraction 0.9 reaches 4.87 rows down, so it needs 5 rows: 3 + 2.
    const int64_t end = std::min(first + model.rowsPerPage() + 2, model.totalRows());
    const double fraction = model.scrollRow() - double(first);
    const double textX = frame.textOriginX - model.horizontalOffset();
    // Also chooses the checkpoints that keepRowStates() writes to below, so the two calls must
    // stay in this order.
    HighlightState state = model.seedState(VisualRow(first));

    std::vector<ViewRow> rows = model.rows({VisualRow(first), VisualRow(end)});
    // Table rows start in the normal state whatever came before, which seeding does not know.
    const bool keepsStates = !model.isCSVRenderingActive();
    std::vector<HighlightState> startStates;
    // One more than the rows, for the state after the last one, where the next row down begins.
    if (keepsStates) startStates.reserve(rows.size() + 1);
    double widest = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        const ViewRow& row = rows[i];
        double top = model.headerOffset() + metrics.lineHeight * (double(i) - fraction);
        RowBuilder builder(model, row, top, textX);
        builder.addMatches();
        builder.addSelection(first + int64_t(i));
        if (builder.isTableRow()) {
            // In table mode a row without a map takes the other branch and is drawn as plain text.
            builder.addTableText();
            state = HighlightState::normal();
        } else {
            if (keepsStates) startStates.push_back(state);
            state = builder.addText(state);
        }
        if (!model.isCSVRenderingActive()) {
            builder.addTabMarks();
            if (model.showsInvisibles) builder.addInvisibles();
        }
        builder.addMarkedUnderline();
        FrameRow built = builder.take();
        widest = std::max(widest, built.width);
        frame.rows.push_back(std::move(built));
        if (RowShape::startsLine(row)) {
            frame.gutter.push_back({top, decimal(row.documentLine.value + 1), false});
        } else {
            frame.gutter.push_back({top, continuationMark, true});
        }
    }
    if (keepsStates) {
        startStates.push_back(state);
        model.keepRowStates(VisualRow(first), std::move(startStates));
    }
    // Called once after the loop, so the owner hears of a wider range at most once per paint.
    model.noteDrawnRowWidth(widest);

    const auto& selection = model.selection();
    if (model.isViewportFocused() && model.caretVisible() && selection && selection->isCaret() &&
        !model.columnSelection) {
        // A caret scrolled out of the fetched rows gives an index outside them and is not drawn.
        int64_t index = model.visualRow(selection->activeOffset).value - first;
        if (index >= 0 && index < int64_t(rows.size())) {
            double top = model.headerOffset() + metrics.lineHeight * (double(index) - fraction);
            RowBuilder caret(model, rows[size_t(index)], top, textX);
            double x = textX + caret.x(selection->activeOffset);
            const auto& layout = model.table().columnLayout();
            // With caretColumn set, the caret stands at the start of that column instead of at the
            // x of its byte offset.
            if (model.table().caretColumn && layout) {
                x = textX + metrics.characterWidth * layout->startCharacterOffset(*model.table().caretColumn);
            }
            frame.caret = FrameRect{x, top + 1, 1, metrics.lineHeight - 2};
        }
    }
    if (model.isCSVRenderingActive()) frame.table = buildTable(model, rows.size(), fraction);
    return frame;
}

} // namespace quorvex
