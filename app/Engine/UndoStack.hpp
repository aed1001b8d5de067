#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "Engine/TextSelection.hpp"
#include "Engine/UndoCompanion.hpp"
#include "Storage/SpanTable.hpp"

namespace quorvex {

class EditedDocument;

// The edit history of one document, shared by the documents of one file across its saves. Steps
// hold positions and pieces, never text, so undoing or redoing any step is one splice of the piece
// table. Runs of typing, backspace and forward delete merge into one step; compound commands group
// their operations into one step. Main thread only; no lock.
class UndoStack {
public:
    using Piece = PieceTable::Piece;

    // [position, position + removed length) was replaced by insertedLength bytes.
    struct Operation {
        int64_t position = 0;
        int64_t insertedLength = 0;
        std::vector<Piece> removedPieces; // in document order
        std::optional<TextSelection> selectionBefore;
        std::optional<TextSelection> selectionAfter;
        bool canCoalesce = false; // whether a following edit may still merge into this one
        std::shared_ptr<UndoCompanion> companion;

        int64_t removedLength() const;
    };

    // One undoable step: a single operation, or a group performed in this order.
    struct HistoryEntry {
        std::vector<Operation> operations;
        bool isGroup = false;
    };

    // Undoes the last step; returns the selection to show, absent when there is nothing to undo.
    std::optional<TextSelection> undo(EditedDocument& document);
    std::optional<TextSelection> redo(EditedDocument& document);

    // Groups do not nest: callers end a group before they begin another.
    void beginGrouping();
    void endGrouping();
    bool isGrouping() const { return openGroup_.has_value(); }
    // The last step accepts no further merge.
    void breakCoalescing();
    // Attaches a companion to the last single step (dropped for a group or an empty history).
    void attachCompanion(std::shared_ptr<UndoCompanion> companion);
    // The companion of the single step that the latest undo or redo replayed.
    const std::shared_ptr<UndoCompanion>& lastReplayedCompanion() const { return lastReplayedCompanion_; }

    // Rewrites every original piece of the history as retired(index), after a save over the file.
    void retireOriginalPieces(int32_t index);

    const std::vector<HistoryEntry>& undoEntries() const { return undoEntries_; }
    const std::vector<HistoryEntry>& redoEntries() const { return redoEntries_; }
    // No steps and no open group holding operations.
    bool isEmpty() const;
    // Drops both lists and closes an open group without recording it.
    void removeAll();

    // Recording, done by the document after it spliced its pieces: empties the redo list, then
    // joins an open group, merges into the previous step or pushes a new one.
    void record(Operation operation);

    // The previous operation extended by the next one when they form one typing, backspace or
    // forward-delete run.
    static std::optional<Operation> merged(const Operation& previous, const Operation& next);

private:
    std::optional<TextSelection> moveStep(std::vector<HistoryEntry>& from, std::vector<HistoryEntry>& to,
                                          EditedDocument& document, bool undoing);
    static Operation replay(const Operation& operation, EditedDocument& document);
    static std::vector<Operation> replayGroup(const std::vector<Operation>& operations, EditedDocument& document);

    std::vector<HistoryEntry> undoEntries_;
    std::vector<HistoryEntry> redoEntries_;
    std::optional<std::vector<Operation>> openGroup_;
    std::shared_ptr<UndoCompanion> lastReplayedCompanion_;
};

} // namespace quorvex
