#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <memory>
#include <optional>
#include <vector>

#include "Engine/ColumnSelection.hpp"
#include "Engine/TextSelection.hpp"
#include "Highlighting/HighlightCheckpoints.hpp"
#include "Highlighting/HighlightTheme.hpp"
#include "Highlighting/Language.hpp"
#include "Highlighting/RowTokenCache.hpp"
#include "Platform/TextCoordinates.hpp"
#include "Storage/TextEncoding.hpp"
#include "Views/Viewport/DocumentJobs.hpp"
#include "Views/Viewport/KeyRouting.hpp"
#include "Views/Viewport/RowMeasurer.hpp"
#include "Views/Viewport/RowText.hpp"
#include "Views/Viewport/ViewportTable.hpp"

namespace quorvex {

class EditedDocument;
class SearchScan;

// Everything the editor viewport decides without painting: the document shown, the vertical
// position as a fractional row and the horizontal offset, caret and selection as byte offsets,
// the geometry derived from the font and the view size, caret movement, hit testing, focus and
// blink state, key routing and the highlighter state of the rows in sight. The widget turns
// events into calls here and paints what this answers. Main thread only.
class ViewportModel {
public:
    static constexpr double gutterPadding = 10;
    static constexpr int64_t defaultWrapBytes = 1024;
    static constexpr int64_t minimumWrapBytes = 40;
    static constexpr int maxHighlightsPerRow = 512;
    static constexpr double browseStepCharacters = 8;

    explicit ViewportModel(RowMeasurer& measurer);
    ~ViewportModel();
    ViewportModel(const ViewportModel&) = delete;
    ViewportModel& operator=(const ViewportModel&) = delete;

    // Told to the owner.
    std::function<void()> onScrollChange;
    // The sideways position or the width it can reach changed.
    std::function<void()> onHorizontalChange;
    std::function<void()> onSelectionChange;
    std::function<void()> onCSVColumnResize;
    // A click on a header cell (no order), or a sort chosen from the context menu.
    std::function<void(int column, std::optional<bool> descending)> onCSVSortRequest;
    // After every change of the document's bytes made through the viewport.
    std::function<void()> onEdit;
    // Asked of the widget.
    std::function<void()> needsDisplay;
    std::function<void(bool running)> onCaretBlinkChange;
    std::function<void()> beep;

    // Document, language and what rows are read with.
    void load(std::shared_ptr<EditedDocument> document);
    void replaceDocumentKeepingPosition(std::shared_ptr<EditedDocument> document);
    EditedDocument* document() const { return document_.get(); }
    const std::shared_ptr<EditedDocument>& sharedDocument() const { return document_; }
    void setLanguage(const Language& language);
    const Language& language() const { return rowTokenCache_.language(); }
    TextEncoding textEncoding() const { return textEncoding_; }
    void setTextEncoding(TextEncoding encoding) { textEncoding_ = encoding; }
    const HighlightTheme& theme() const { return *theme_; }
    bool isEditingAllowed() const;
    // Set while a long insertion is under way: no other edit may move its target.
    bool editingSuspended = false;
    // Every job of the view that applies its result later (see DocumentJobs.hpp).
    DocumentJobs& jobs() { return jobs_; }

    // Set by the owner; the widget draws them.
    bool showsInvisibles = false;
    std::shared_ptr<SearchScan> searchScan;
    std::optional<int64_t> currentMatchOffset;

    // Size and font.
    RowMeasurer& measurer() const { return *measurer_; }
    const FontMetrics& metrics() const { return measurer_->metrics(); }
    void setViewSize(double width, double height);
    double viewWidth() const { return width_; }
    double viewHeight() const { return height_; }
    // After the measurer's font changed: new wrap width, re-clamped position, owner told.
    void fontDidChange(RowMeasurer& measurer);

    // Geometry.
    int64_t totalRows() const;
    // Digits of the line count the gutter is sized for: of the count the line index is expected to
    // end with while it is being built, and never fewer than shown before for this document.
    int gutterDigits() const;
    double gutterWidth() const;
    double textOriginX() const { return gutterWidth() + gutterPadding; }
    double textAreaWidth() const;
    double headerOffset() const { return isPinnedHeaderVisible() ? metrics().lineHeight : 0; }
    int64_t rowsPerPage() const;
    double maxScrollRow() const;
    int64_t currentWrapBytes() const;
    std::optional<ViewRow> row(VisualRow index) const;
    std::vector<ViewRow> rows(RowRange range) const;

    // Vertical and horizontal position.
    double scrollRow() const { return scrollRow_; }
    void setScrollRow(double value);
    bool isScrolledToEnd() const { return scrollRow_ >= maxScrollRow() - 0.5; }
    // Set while the document follows its growing file: a view that shows the end goes on showing
    // it when its own size changes (a sideways bar that comes and goes, a bar opened above it), so
    // the row clamped away while it was taller is not lost and the next append is shown too.
    bool keepsEndInView = false;
    VisualRow rowAt(double y) const;
    void scrollWheel(double deltaX, double deltaY, bool precise);
    void scrollPageUp() { setScrollRow(scrollRow_ - double(pageStep())); }
    void scrollPageDown() { setScrollRow(scrollRow_ + double(pageStep())); }
    void scrollToBeginningOfDocument() { setScrollRow(0); }
    void scrollToEndOfDocument() { setScrollRow(maxScrollRow()); }
    double horizontalOffset() const { return horizontalOffset_; }
    void setHorizontalOffset(double value);
    double widestDrawnRowWidth() const { return widestDrawnRowWidth_; }
    void noteDrawnRowWidth(double width);
    // The largest sideways position: the widest row drawn so far less the text area's width.
    double maxHorizontalOffset() const;

    // Caret and selection. Every assignment is announced and shows the caret at once.
    const std::optional<TextSelection>& selection() const { return selection_; }
    void setSelection(std::optional<TextSelection> selection);
    void setActiveOffset(int64_t offset);
    std::optional<ColumnSelection> columnSelection;
    std::optional<double> desiredCaretX;
    std::optional<ByteRange> markedByteRange;

    // Caret movement.
    void moveCaretHorizontally(bool forward, bool extend);
    void moveCaretVertically(int64_t rows, bool extend);
    void moveCaretByWord(bool forward, bool extend);
    void moveCaretToLineBoundary(bool end, bool extend);
    void moveCaretToDocumentBoundary(bool end, bool extend);
    void moveParagraph(bool forward); // extends
    void pageUp(bool extend);
    void pageDown(bool extend);
    void centerSelectionInVisibleArea();
    void scrollByteIntoView(int64_t offset);
    // Sideways only: the horizontal offset that shows the byte of the visual row.
    void scrollSidewaysToByte(int64_t offset, VisualRow row);
    ByteRange lineContentRange(int64_t offset) const;
    int64_t firstVisibleRowStartByte() const;

    // Row positions and hit testing. x values of rows are in text coordinates (0 at a row's
    // first character); points are in view coordinates.
    RowContent rowContent(const ViewRow& row, bool display = false) const;
    int64_t chunkStartByte(const ViewRow& row) const;
    VisualRow visualRow(int64_t offset) const;
    double rowX(const ViewRow& row, int64_t offset) const;
    double caretX(int64_t offset, VisualRow row) const;
    int64_t byteOffset(const ViewRow& row, double x) const;
    VisualRow visualRowIndex(double y) const;
    double textX(double x) const { return x - textOriginX() + horizontalOffset_; }
    int64_t byteOffsetAt(double x, double y) const;

    // Table mode.
    const ViewportTable& table() const { return table_; }
    void setCSVRendering(std::optional<CSVDialect> dialect, std::optional<CSVColumnLayout> layout);
    bool isCSVRenderingActive() const { return table_.isActive(); }
    bool isPinnedHeaderVisible() const { return table_.pinsHeaderRow() && scrollRow_ >= 1; }
    void setCSVSortIndicator(std::optional<ViewportTable::SortIndicator> indicator);
    void setCSVCaretColumn(std::optional<int> column) { table_.caretColumn = column; }
    std::optional<int> csvCaretColumn() const { return table_.caretColumn; }
    // After an edit the row map kept for the last table row may be stale.
    void dropCSVRowMap() { table_.dropRowMap(); }
    std::map<int, int> csvChosenColumnWidths() const { return table_.chosenColumnWidths(); }
    void applyCSVChosenColumnWidths(const std::map<int, int>& widths);
    void restoreCSVColumnWidths(const CSVColumnWidths& widths);
    void sizeCSVColumnToContent(int column);
    void widenCSVColumnsToFitRow(int64_t offset);
    std::string csvColumnTitle(int column) const;
    // The map of a table row; none outside table mode and for rows of wrapped lines.
    std::optional<CSVRowMap> csvRowMap(const ViewRow& row) const;
    // A table row's cell that holds right-to-left text: its characters are not drawn in the order
    // of its display columns, so its byte offsets are placed by the cell's own layout. x and width
    // in row coordinates.
    struct RightToLeftCell {
        std::size_t cell = 0; // in the row map
        std::u16string text;
        double x = 0;
        double width = 0;
    };
    std::vector<RightToLeftCell> csvRightToLeftCells(const ViewRow& row, const CSVRowMap& map) const;
    std::vector<double> csvDividerPositions() const;
    std::optional<int> csvDividerColumn(double x, double y) const;
    std::optional<int> csvHeaderColumn(double x, double y) const;
    std::optional<int> csvVirtualColumn(double x, double y) const;

    // Focus, blink and keys.
    bool isViewportFocused() const { return focused_; }
    void setFocused(bool focused);
    bool caretVisible() const { return caretVisible_; }
    bool isBlinking() const { return blinking_; }
    void blinkTick();
    KeyRoute routeKey(const KeyPress& press) const;
    void browse(KeyPress::Key key);

    // Highlighting of the rows in sight.
    HighlightState seedState(VisualRow firstRow);
    // The start states of the rows just drawn from the last row seeded, so that the next frame
    // seeds from them when its first row is among them (a page down is).
    void keepRowStates(VisualRow first, std::vector<HighlightState> states);
    RowTokens rowTokens(const RowContent& content, const HighlightState& start);
    const HighlightCheckpoints& highlightCheckpoints() const { return checkpoints_; }
    const HighlightCheckpoints& displayHighlightCheckpoints() const { return displayCheckpoints_; }

private:
    int64_t pageStep() const { return std::max<int64_t>(1, rowsPerPage() - 1); }
    void attachLayout();
    void detachLayout();
    void pushWrapWidth();
    void redisplay() const {
        if (needsDisplay) needsDisplay();
    }
    void updateCaretBlink();
    // The common end of every movement: selection set or extended, history coalescing broken.
    void applyMove(int64_t target, bool extend);
    void ensureSelection();

    RowMeasurer* measurer_;
    std::shared_ptr<EditedDocument> document_;
    DocumentJobs jobs_{[this] { return document_; }};
    TextEncoding textEncoding_ = TextEncoding::utf8;
    RowTokenCache rowTokenCache_{RowTokenCache::standardCapacity};
    HighlightCheckpoints checkpoints_;
    mutable ViewportTable table_;
    // Checkpoints of the rows as a pending replace-all shows them, for the scan they were made with.
    HighlightCheckpoints displayCheckpoints_;
    std::weak_ptr<SearchScan> displayCheckpointsScan_;
    // The checkpoints the last seed came from; none when it was a look-back of its own.
    HighlightCheckpoints* seededFrom_ = nullptr;
    const HighlightTheme* theme_;
    double width_ = 0;
    double height_ = 0;
    double scrollRow_ = 0;
    mutable int widestGutterDigits_ = 1;
    double horizontalOffset_ = 0;
    double widestDrawnRowWidth_ = 0;
    std::optional<TextSelection> selection_;
    bool focused_ = false;
    bool caretVisible_ = true;
    bool blinking_ = false;
};

} // namespace quorvex
