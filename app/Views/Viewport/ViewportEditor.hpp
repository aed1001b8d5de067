#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CSV/CSVCellEditing.hpp"
#include "CSV/CSVColumnEditing.hpp"
#include "CSV/CSVRowMap.hpp"
#include "Engine/TextSelection.hpp"
#include "Platform/ByteRange.hpp"
#include "Storage/TextEncoding.hpp"
#include "Views/Viewport/KeyRouting.hpp"

namespace quorvex {

class EditedDocument;
class ViewportModel;

// A range in UTF-16 units counted from the input anchor, as input methods speak.
struct InputRange {
    static constexpr int64_t notFound = -1;
    int64_t location = notFound;
    int64_t length = 0;
    bool isNotFound() const { return location == notFound; }
    friend bool operator==(const InputRange&, const InputRange&) = default;
};

// A rectangle in view coordinates.
struct ViewRect {
    double x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const ViewRect&, const ViewRect&) = default;
};

// Everything the viewport changes in its document: each edit computes a byte range and the
// bytes that replace it, already in the document's encoding, hands them to the document and
// ends the same way (caret placed, owner told, caret scrolled into sight). The view keeps no text
// of its own. Also the clipboard conversions, the input-method client's answers, rectangular
// selections and the units a mouse selection grows by. Main thread only; free of Qt so that the
// widget only wires events and platform services to it.
class ViewportEditor {
public:
    // A single copy, cut or kill reads at most this many bytes.
    static constexpr int64_t copyCap = 67'108'864;
    // Texts at least this long are encoded slice by slice straight into the add buffer.
    static constexpr std::size_t streamedInsertionUnits = 1'048'576;
    // Input-method positions are counted at most this far from the anchor.
    static constexpr int64_t inputReach = 1'048'576;
    static constexpr int64_t inputBlock = 4096;
    // A double click grows a word at most this far to each side.
    static constexpr int64_t wordReach = 10'000;

    explicit ViewportEditor(ViewportModel& model);
    ~ViewportEditor();
    ViewportEditor(const ViewportEditor&) = delete;
    ViewportEditor& operator=(const ViewportEditor&) = delete;

    // Told to the owner.
    std::function<void(const std::u16string&)> onUnrepresentableText;
    std::function<void(bool isUndo)> onCSVColumnChangeReplay;
    // Platform services, wired by the widget.
    std::function<void()> presentSelectionTooLarge;
    std::function<void(const std::u16string&)> writeClipboard;
    // Text kept alive by its owner, so that a large clipboard is never copied.
    struct SharedText {
        std::u16string_view text;
        std::shared_ptr<const void> owner;
    };
    std::function<std::optional<SharedText>()> readClipboard;
    std::function<bool()> clipboardHasText;
    // Asks the input system to drop its composition; it may commit or cancel it first.
    std::function<void()> discardMarkedText;
    // Runs a step of a long insertion on a later turn of the event loop, so that the window
    // stays responsive; without it the whole insertion runs at once.
    std::function<void(std::function<void()>)> scheduleStep;
    // Test hook: while it answers true, a streamed paste waits before its last slice (asking again
    // on each later step), so that a test acts while the paste is certainly under way. Another job
    // still lands it at once, and a change of the document still drops it.
    std::function<bool()> holdsStreamedPasteEnd;
    // A very large paste still being appended slice by slice; editing waits for it.
    bool isInsertingStreamed() const { return streamed_ != nullptr; }
    // A streamed paste that could not land because the document changed or was replaced meanwhile
    // (nothing of it is in the text).
    std::function<void()> onStreamedInsertionDropped;

    // Text killed in one view can be yanked in any other.
    static std::optional<std::u16string>& killBuffer();

    // Shared steps.
    bool isEditingAllowed() const;
    bool isWholeDocumentReplacementAllowed() const;
    void finishEdit(int64_t caret);
    // The edit's end state: selection shown, and reveal (when given) scrolled into view with its
    // table row's columns widened to fit.
    void finishEdit(TextSelection selection, std::optional<int64_t> reveal);
    void insertTextAtSelection(SharedText text);
    // Typed, pasted or yanked bytes over the selection, keeping table cells.
    void insertBytesAtSelection(const Bytes& bytes);
    void replaceEntireDocument(const Bytes& bytes);
    // A table rewritten by the owner (a column inserted or removed); any encoding.
    void replaceEntireTable(const Bytes& bytes);
    // Formatted text over a range, one undo step of its own that no typing joins; the caret goes
    // to the range's start, or the result is selected.
    void replaceFormatted(ByteRange range, const Bytes& bytes, bool selectingResult);
    // The same for bytes a streamed formatter already appended to the add buffer.
    void replaceFormatted(ByteRange range, ByteRange added, bool insertedContainsNewline, bool selectingResult);
    void documentDidChangeProgrammatically();
    void undo() { replayHistory(true); }
    void redo() { replayHistory(false); }

    // Editing commands.
    void deleteBackward();
    void deleteForward();
    void deleteBackwardByDecomposingPreviousCharacter();
    void deleteWord(bool forward);
    void transpose();
    void insertNewline(bool ignoringTable);
    void insertTab(bool ignoringTable);
    void insertBacktab();
    void insertQuote(char16_t quote);
    void deleteToEndOfParagraph();
    void deleteToBeginningOfLine();
    void yank();

    // Clipboard.
    void copy();
    void cut();
    void paste();
    void selectAll();
    // Clipboard text of document bytes: line breaks become LF, other control characters go.
    static std::u16string pasteboardText(ByteView bytes, TextEncoding encoding);

    // Input-method client. Locations count UTF-16 units from the input anchor.
    std::optional<int64_t> inputAnchor() const;
    InputRange utf16Range(ByteRange range, int64_t anchor) const;
    int64_t byteOffset(int64_t utf16Location, int64_t anchor) const;
    std::optional<ByteRange> editTargetRange(InputRange replacement) const;
    void insertText(std::u16string_view text, InputRange replacement = {});
    void setMarkedText(std::u16string_view text, InputRange selected, InputRange replacement = {});
    void unmarkText();
    bool hasMarkedText() const;
    InputRange markedRange() const;
    InputRange selectedRange() const;
    // Plain text of a range; absent without a document or anchor.
    std::optional<std::u16string> substring(InputRange range, InputRange* actual = nullptr) const;
    // The first visual row's part of a range (the selection for notFound), in view coordinates.
    ViewRect firstRect(InputRange range, InputRange* actual = nullptr) const;
    int64_t characterIndex(double x, double y) const;

    // Rectangular selection.
    void setColumnSelection(int64_t anchorRow, int64_t activeRow, double anchorX, double activeX);
    void extendColumnSelection(int64_t rows);
    // Shift+Alt+Up/Down start or extend a rectangle; Shift+Left/Right move its active x.
    bool handleColumnSelectionKey(const KeyPress& press);
    std::vector<ByteRange> columnSelectionSlices() const;
    std::optional<std::u16string> columnSelectionText(int64_t cap) const;
    void deleteColumnSelection();
    bool hasNonEmptyColumnSlice() const;

    // Units of mouse selection.
    ByteRange wordRange(int64_t offset) const;
    ByteRange lineRange(int64_t offset) const;

    // Table navigation: the caret's cell, moving between cells, rows and column requests.
    struct CaretPosition {
        int64_t row = 0;
        int64_t rowStart = 0;
        CSVRowMap map;
        int column = 0;
    };
    std::function<void(const CSVColumnChange&)> onCSVColumnChange;
    std::optional<CaretPosition> csvCaretPosition() const;
    // Where the caret stands in the table: its row, its cell and the display column inside the
    // cell; none without a caret in a table row. A caret put back at a place after the rows were
    // reordered stands in the same cell, whatever row came there.
    struct CellPlace {
        int64_t row = 0;
        int column = 0;
        int64_t columnInCell = 0;
    };
    std::optional<CellPlace> csvCaretPlace() const;
    // A caret at the place; no caret when the place is none or no longer a table row.
    void placeCaret(const std::optional<CellPlace>& place);
    // Selects the cell's value, or stands in a virtual cell past the row's end; no column means
    // the table's last column.
    void moveToCell(int64_t row, std::optional<int> column);
    void moveToAdjacentCSVCell(bool forward);
    void moveToCSVCellBelow();
    std::optional<ByteRange> selectedCSVRows() const;
    bool canAddCSVRowAbove() const;
    bool canAddCSVRowBelow() const;
    bool canDeleteCSVRows() const;
    bool selectionSpansCSVRows() const;
    bool canInsertCSVColumn() const;
    bool canDeleteCSVColumn() const;
    void addRowAbove();
    void addRowBelow();
    void deleteRow();
    void addColumn(bool after);
    void deleteColumn();

    // Table-mode primitives; outside table mode a plain replacement and a plain deletion.
    void insertIntoCell(const Bytes& bytes, ByteRange range);
    bool deleteKeepingCells(ByteRange range);

private:
    EditedDocument* document() const;
    TextEncoding encoding() const;
    void beep() const;
    std::optional<TextSelection> selection() const;
    void replace(ByteRange range, ByteView bytes);
    void replayHistory(bool isUndo);
    ByteRange lookBehindRange(int64_t offset) const;
    std::u16string decode(ByteRange range) const;
    std::optional<Bytes> encode(std::u16string_view text) const;
    std::optional<ByteRange> killRange() const;
    bool kill(ByteRange range, bool keepingCells);

    // Table mode.
    struct TableRow {
        int64_t start = 0;
        CSVRowMap map;
    };
    struct EditedField {
        Bytes fieldBytes;
        int64_t fieldStart = 0;
        ByteRange rangeInField;
    };
    bool isTableMode() const;
    std::optional<TableRow> csvRow(int64_t offset) const;
    std::optional<EditedField> editedField(ByteRange range, const TableRow& row) const;
    bool liesInOneCSVField(ByteRange range) const;
    Bytes encodedDelimiter() const;
    Bytes encodedQuote() const;
    std::optional<CSVCellEdit> cellInsertion(const Bytes& bytes, ByteRange range) const;
    std::optional<CSVCellEdit> deletionKeepingCells(ByteRange range) const;
    Bytes csvDelimitersCreatingCaretCell(Bytes bytes, ByteRange range) const;
    void replaceCells(ByteRange range, const Bytes& bytes);
    bool deleteInCell(bool forward);
    // The common start of both character deletions: the caret when the text rule applies.
    std::optional<int64_t> caretForCharacterDeletion(bool forward);
    void appendCSVColumn(int column, int64_t rowStart, const CSVRowMap& map);
    void appendCSVRow(int64_t offset, int column);
    Bytes emptyCSVRow() const;
    void insertCSVRow(const Bytes& bytes, int64_t offset, int64_t bytesAfterCaret);
    bool hasTableHeaderAt(int64_t rowsStart) const;
    std::optional<ByteRange> insertComposedKeepingCells(const Bytes& bytes, ByteRange range);
    void selectInMarkedText(std::u16string_view text, InputRange selected);

    struct StreamedPaste;
    bool startStreamedInsertion(SharedText& text);
    void insertOrdinary(std::u16string_view text);
    // One slice; the next one on a later turn unless atOnce.
    void continueStreamedInsertion(bool atOnce = false);
    void scheduleStreamedInsertionStep();
    void finishStreamedInsertion();
    // Ends the paste under way without touching the text.
    void dropStreamedInsertion(bool tellingUser);

    ViewportModel& model_;
    std::shared_ptr<StreamedPaste> streamed_;
};

} // namespace quorvex
