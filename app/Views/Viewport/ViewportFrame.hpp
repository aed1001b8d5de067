#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Highlighting/HighlightTheme.hpp"
#include "Views/Viewport/InvisibleMarks.hpp"
#include "Views/Viewport/RowText.hpp"

namespace quorvex {

class ViewportModel;

struct FrameRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    friend bool operator==(const FrameRect&, const FrameRect&) = default;
};

// A tab's arrow: a line from start to end at midY with a head at end.
struct TabMark {
    double start = 0;
    double end = 0;
    double midY = 0;
};

struct MatchRect {
    FrameRect rect;
    bool isCurrent = false;
};

// A table cell painted on its own, inside its column: x and width in view coordinates.
struct FrameCell {
    std::u16string text;
    double x = 0;
    double width = 0;
};

// One row as it is painted, in view coordinates, back to front.
struct FrameRow {
    ViewRow row;
    double top = 0;
    double textX = 0;            // where the text's first character is drawn
    std::u16string text;         // single-line text as drawn
    std::vector<StyledRun> runs; // colours and faces over the base style
    bool isBold = false;         // a table's header row
    std::vector<FrameCell> cells; // a table row's cells that the text leaves blank
    double width = 0;            // the text's width
    std::vector<MatchRect> matches;
    // One rectangle, or several where the row mixes directions.
    std::vector<FrameRect> selection;
    // A rectangle of no width crossing this row: drawn as the caret is, not as a selection.
    std::optional<FrameRect> caretBar;
    std::vector<TabMark> tabs;
    InvisibleMarks invisibles;
    std::optional<FrameRect> markedUnderline;
};

struct GutterLabel {
    double top = 0;
    std::u16string text;       // the line number, or the continuation mark
    bool isContinuation = false;
};

// A table's sort triangle, centred in the character cell that ends at cellRight.
struct SortMark {
    double cellRight = 0;
    double rowTop = 0;
    bool descending = false;
};

// What table mode adds to a frame.
struct TableFrame {
    FrameRect gridClip;                 // the grid is drawn inside it
    double gridRight = 0;               // horizontal lines end here
    std::vector<double> rowLines;       // y of each horizontal grid line
    std::vector<double> columnLines;    // x of each vertical grid line
    std::vector<double> dividerMarks;   // x of the short divider marks in the top band
    std::optional<FrameRow> pinnedHeader;
    std::optional<SortMark> sortMark;
};

// What one paint pass draws: everything the widget needs, nothing it has to decide.
struct ViewportFrame {
    static constexpr char16_t continuationMark[] = u"\u22EF";

    bool showsPlaceholder = true;
    double lineHeight = 0;
    double gutterWidth = 0;
    double textOriginX = 0;
    std::vector<FrameRow> rows;
    std::vector<GutterLabel> gutter;
    std::optional<FrameRect> caret;
    std::optional<TableFrame> table;

    // Builds the frame of the model's current state. Extends the highlight checkpoints and the
    // widest drawn row width, as drawing does.
    static ViewportFrame build(ViewportModel& model);
};

} // namespace quorvex
