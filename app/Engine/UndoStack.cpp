/*
 * Keeps undo and redo as two stacks of entries, each a single operation or a group. An operation
 * says that insertedLength bytes at a position stand where removedPieces stood, so replaying it
 * swaps the two and yields its own inverse. Undo and redo both pop an entry from one stack, replay
 * it on the document and push the inverse on the other. Offsets fit only the document state right
 * after their operation, so entries must be replayed strictly last in, first out.
 */
#include "Engine/UndoStack.hpp"

#include "Engine/EditedDocument.hpp"
#include "Engine/EditJournal.hpp"

namespace quorvex {

namespace {

int64_t totalLength(const std::vector<PieceTable::Piece>& pieces) {
    int64_t total = 0;
    for (const auto& piece : pieces) total += piece.length;
    return total;
}

} // namespace

int64_t UndoStack::Operation::removedLength() const { return totalLength(removedPieces); }

std::optional<UndoStack::Operation> UndoStack::merged(const Operation& p, const Operation& n) {
    const int64_t removedN = n.removedLength();
    // Typing on, backspacing into the run's own bytes, or typing where a deletion happened.
    if (n.position >= p.position && n.position + removedN == p.position + p.insertedLength) {
        // The bytes n removed were all inserted by p, so p's removedPieces stay as they are. With
        // p inserting 3 bytes at 10 and n deleting the one at 12, 12 + 1 == 10 + 3 and the merged
        // length is (12 - 10) + 0 = 2.
        Operation result = p;
        result.insertedLength = (n.position - p.position) + n.insertedLength;
        result.selectionAfter = n.selectionAfter;
        return result;
    }
    const bool bothPureDeletions = p.insertedLength == 0 && !p.removedPieces.empty() && n.insertedLength == 0 &&
                                   !n.removedPieces.empty();
    if (!bothPureDeletions) return std::nullopt;
    // Deleting one byte at 9 and then one at 8 meets here (8 + 1 == 9); n's bytes came first in
    // the text, so its pieces go in front.
    if (n.position + removedN == p.position) { // backspace run
        Operation result = p;
        result.position = n.position;
        result.removedPieces = n.removedPieces;
        result.removedPieces.insert(result.removedPieces.end(), p.removedPieces.begin(), p.removedPieces.end());
        result.selectionAfter = n.selectionAfter;
        return result;
    }
    // After p the following text moved up to the same position, so n's bytes belong behind p's.
    if (n.position == p.position) { // forward-delete run
        Operation result = p;
        result.removedPieces.insert(result.removedPieces.end(), n.removedPieces.begin(), n.removedPieces.end());
        result.selectionAfter = n.selectionAfter;
        return result;
    }
    return std::nullopt;
}

void UndoStack::record(Operation operation) {
    // Redo entries hold offsets for the state that this new edit replaces.
    redoEntries_.clear();
    if (openGroup_) {
        openGroup_->push_back(std::move(operation));
        return;
    }
    if (operation.canCoalesce && !undoEntries_.empty() && !undoEntries_.back().isGroup) {
        Operation& previous = undoEntries_.back().operations.front();
        if (previous.canCoalesce) {
            if (auto result = merged(previous, operation)) {
                // The merged step starts as a copy of the previous one, so it keeps that step's
                // selectionBefore while taking the newer selectionAfter.
                previous = std::move(*result);
                return;
            }
        }
    }
    undoEntries_.push_back({{std::move(operation)}, false});
}

// If 3 bytes at 10 had replaced 5, this puts the 5 back over 10..13, and the inverse has
// insertedLength 5 and holds the 3 as removed pieces. The selections are not swapped; moveStep
// picks one by direction.
UndoStack::Operation UndoStack::replay(const Operation& operation, EditedDocument& document) {
    std::vector<Piece> removedNow = document.replaceForHistory(
        {operation.position, operation.position + operation.insertedLength}, operation.removedPieces);
    Operation inverse;
    inverse.position = operation.position;
    inverse.insertedLength = operation.removedLength();
    inverse.removedPieces = std::move(removedNow);
    inverse.selectionBefore = operation.selectionBefore;
    inverse.selectionAfter = operation.selectionAfter;
    // Keeps later typing from merging into a step that was undone and redone.
    inverse.canCoalesce = false;
    inverse.companion = operation.companion;
    return inverse;
}

std::vector<UndoStack::Operation> UndoStack::replayGroup(const std::vector<Operation>& operations,
                                                         EditedDocument& document) {
    std::vector<Operation> inverses;
    inverses.reserve(operations.size());
    // Later operations have offsets that assume the earlier ones, so the last goes first. The
    // inverses of A, B, C are thus stored as C, B, A, and replaying that list backwards restores
    // the order A, B, C.
    for (auto it = operations.rbegin(); it != operations.rend(); ++it) inverses.push_back(replay(*it, document));
    return inverses;
}

std::optional<TextSelection> UndoStack::undo(EditedDocument& document) {
    return moveStep(undoEntries_, redoEntries_, document, true);
}

std::optional<TextSelection> UndoStack::redo(EditedDocument& document) {
    return moveStep(redoEntries_, undoEntries_, document, false);
}

std::optional<TextSelection> UndoStack::moveStep(std::vector<HistoryEntry>& from, std::vector<HistoryEntry>& to,
                                                 EditedDocument& document, bool undoing) {
    // Cleared first, so an empty stack or a group leaves no companion from an earlier step.
    lastReplayedCompanion_.reset();
    if (from.empty()) return std::nullopt;
    HistoryEntry entry = std::move(from.back());
    from.pop_back();
    if (!entry.isGroup) {
        const Operation& op = entry.operations.front();
        to.push_back({{replay(op, document)}, false});
        lastReplayedCompanion_ = op.companion;
        const std::optional<TextSelection>& shown = undoing ? op.selectionBefore : op.selectionAfter;
        // Without a stored selection the caret goes behind the bytes just put back: position 10
        // with 5 bytes gives 15.
        return shown ? shown : TextSelection::caret(op.position + op.removedLength());
    }
    // A group's splices are one step of the journal too: a replay never stops inside it.
    EditJournal* journal = document.isReplayingJournal() ? nullptr : document.journal();
    if (journal) journal->beginStep();
    to.push_back({replayGroup(entry.operations, document), true});
    if (journal) journal->endStep();
    if (entry.operations.empty()) return std::nullopt;
    // After the bytes that the group's first operation removed (undo) or re-inserted (redo).
    const Operation& first = undoing ? entry.operations.front() : entry.operations.back();
    // A redo entry holds its group reversed, so its back is the same first operation as the front
    // of an undo entry.
    return TextSelection::caret(first.position + first.removedLength());
}

// Groups do not nest: close one with endGrouping before opening the next.
void UndoStack::beginGrouping() { openGroup_.emplace(); }

void UndoStack::endGrouping() {
    if (!openGroup_) return;
    std::vector<Operation> operations = std::move(*openGroup_);
    openGroup_.reset();
    if (operations.empty()) return;
    // A lone operation becomes an ordinary entry, so it can still coalesce and take a companion.
    const bool isGroup = operations.size() > 1;
    undoEntries_.push_back({std::move(operations), isGroup});
}

void UndoStack::breakCoalescing() {
    if (!undoEntries_.empty() && !undoEntries_.back().isGroup) undoEntries_.back().operations.front().canCoalesce = false;
}

void UndoStack::attachCompanion(std::shared_ptr<UndoCompanion> companion) {
    if (undoEntries_.empty() || undoEntries_.back().isGroup) return;
    Operation& op = undoEntries_.back().operations.front();
    op.companion = std::move(companion);
    // A later edit merged into this step would share a companion that was attached without it.
    op.canCoalesce = false;
}

// Only the source changes, not the length. Pieces retired earlier are no longer of kind original,
// so they keep their index when this runs again. Both stacks and an open group must be covered, as
// any of them may be replayed later.
void UndoStack::retireOriginalPieces(int32_t index) {
    auto retire = [index](std::vector<Operation>& operations) {
        for (auto& op : operations) {
            for (auto& piece : op.removedPieces) {
                if (piece.source.kind == Piece::Source::Kind::original) piece.source = Piece::Source::retired(index);
            }
        }
    };
    for (auto& entry : undoEntries_) retire(entry.operations);
    for (auto& entry : redoEntries_) retire(entry.operations);
    if (openGroup_) retire(*openGroup_);
}

bool UndoStack::isEmpty() const {
    return undoEntries_.empty() && redoEntries_.empty() && (!openGroup_ || openGroup_->empty());
}

void UndoStack::removeAll() {
    undoEntries_.clear();
    redoEntries_.clear();
    openGroup_.reset();
    lastReplayedCompanion_.reset();
}

} // namespace quorvex
