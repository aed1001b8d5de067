#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "Engine/AddBuffer.hpp"
#include "Engine/EditedLayout.hpp"
#include "Engine/JournalReplay.hpp"
#include "Engine/TextSelection.hpp"
#include "Engine/UndoStack.hpp"
#include "Platform/ByteRange.hpp"
#include "Search/EditModel.hpp"
#include "Storage/SpanSnapshot.hpp"
#include "Storage/SpanTable.hpp"
#include "Storage/TextEncoding.hpp"

namespace quorvex {

class EditJournal;
class LineIndex;
class MappedFile;

// The one mutable text model of an open file: the read-only mapping seen through a piece table
// whose inserted bytes live in an add buffer. Every read of the current text goes through
// bytes(), every change through one of the replace operations, which keep the piece table, the
// journal and the undo stack in step. After a save, the document built over the saved file
// inherits the add buffer and the history, and keeps the replaced mapping as a retired source.
// Main thread only; background readers take the pieces first and then read only the immutable
// mappings and the append-only add buffer.
class EditedDocument {
public:
    using Piece = PieceTable::Piece;
    // Retired mappings a document keeps at most; a save that would need more drops the history.
    static constexpr std::size_t maximumRetiredFiles = 8;

    EditedDocument(std::shared_ptr<const MappedFile> file, std::shared_ptr<EditModel> editModel,
                   std::shared_ptr<LineIndex> lineIndex, std::shared_ptr<AddBuffer> addBuffer, std::shared_ptr<UndoStack> undoStack,
                   std::vector<std::shared_ptr<const MappedFile>> retiredFiles = {});
    // The document over a newly saved file, taking over the previous document's add buffer,
    // history and retired mappings (the previous file becomes one of them while history refers
    // to it).
    EditedDocument(std::shared_ptr<const MappedFile> file, std::shared_ptr<EditModel> editModel,
                   std::shared_ptr<LineIndex> lineIndex, EditedDocument& previous);
    EditedDocument(const EditedDocument&) = delete;
    EditedDocument& operator=(const EditedDocument&) = delete;

    // An unedited document over a mapped file and its line index (built or building), with its
    // own edit model and empty history. Without an add buffer it gets a new one that spills to
    // the default folder.
    static std::unique_ptr<EditedDocument> unedited(std::shared_ptr<const MappedFile> file,
                                                    std::shared_ptr<LineIndex> lineIndex,
                                                    std::shared_ptr<AddBuffer> addBuffer = nullptr);

    const MappedFile& file() const { return *file_; }
    const std::shared_ptr<const MappedFile>& sharedFile() const { return file_; }
    // The pending literal Replace All shared with the document window.
    EditModel& editModel() { return *editModel_; }
    const EditModel& editModel() const { return *editModel_; }
    const std::shared_ptr<EditModel>& sharedEditModel() const { return editModel_; }
    const std::shared_ptr<LineIndex>& lineIndex() const { return lineIndex_; }
    const PieceTable& pieceTable() const { return pieceTable_; }
    EditedLayout& layout() { return layout_; }
    const EditedLayout& layout() const { return layout_; }
    AddBuffer& addBuffer() { return *addBuffer_; }
    const AddBuffer& addBuffer() const { return *addBuffer_; }
    const std::shared_ptr<AddBuffer>& sharedAddBuffer() const { return addBuffer_; }
    UndoStack& undoStack() { return *undoStack_; }
    const UndoStack& undoStack() const { return *undoStack_; }
    const std::shared_ptr<UndoStack>& sharedUndoStack() const { return undoStack_; }
    const std::vector<std::shared_ptr<const MappedFile>>& retiredFiles() const { return retiredFiles_; }
    // The bytes of each retired mapping, indexed like retired(k) pieces (empty for an empty file).
    std::vector<ByteView> retiredBuffers() const;

    // The pieces of the whole document over its immutable sources, for background readers. Take
    // it on the main thread: later edits do not change what it reads.
    PieceSnapshot snapshot() const;

    EditJournal* journal() const { return journal_.get(); }
    const std::shared_ptr<EditJournal>& sharedJournal() const { return journal_; }
    void attachJournal(std::shared_ptr<EditJournal> journal) { journal_ = std::move(journal); }
    bool isReplayingJournal() const { return isReplayingJournal_; }

    bool isEditable() const { return isEditable_; }
    void setEditable(bool editable) { isEditable_ = editable; }
    TextEncoding encoding() const { return encoding_; }
    void setEncoding(TextEncoding encoding) { encoding_ = encoding; }
    // What inserted line breaks become: LF, or CR LF in a document whose line ending is CRLF.
    const Bytes& newlineBytes() const { return newlineBytes_; }
    void setNewlineBytes(Bytes bytes) { newlineBytes_ = std::move(bytes); }

    int64_t length() const { return pieceTable_.length(); }
    // The current bytes of range, clamped to [0, length].
    Bytes bytes(ByteRange range) const;
    std::optional<uint8_t> byte(int64_t offset) const;
    // The bytes to draw: the file with the pending rule's matches replaced while a rule is set
    // (editing is refused meanwhile), else bytes().
    Bytes displayBytes(ByteRange range) const;
    bool hasDisplayTransform() const { return editModel_->rule().has_value(); }

    // Appends bytes to the add buffer and the journal, for a later replace(range, addedRange, …).
    ByteRange appendAdded(ByteView bytes);
    // Bumped by every change of the text (edits, undo, redo, recovery) so that a reader working
    // across several main-queue turns, such as streamed formatting, notices a change. Any thread.
    uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

    // The ordinary edit: appends bytes to the add buffer (and journal) and replaces range (within
    // [0, length]) by them. Returns the removed pieces.
    std::vector<Piece> replace(ByteRange range, ByteView bytes, std::optional<TextSelection> selectionBefore);
    // The same for bytes the caller already appended to the add buffer and journal.
    std::vector<Piece> replace(ByteRange range, ByteRange addedRange, bool insertedContainsNewline,
                               std::optional<TextSelection> selectionBefore);
    // Splices pieces back for undo and redo; records nothing in the history.
    std::vector<Piece> replaceForHistory(ByteRange range, std::span<const Piece> pieces);
    // Replays a journal onto a document that has neither edits nor added bytes: the steps that
    // its plan trusts (every one, or those before the journal could no longer be read), or
    // nothing. When it applied them the journal is attached and describes the document.
    JournalReplay recover(std::shared_ptr<EditJournal> journal);
    // After the journal stopped holding every edit (a full disk): makes it hold the document as
    // it stands now, when it can (see EditJournal::resume). True when it holds every edit.
    bool resumeJournal();
    // The same for a journal that holds nothing of this document yet (one just attached to it).
    bool restartJournal();
    // A compound edit: one step of the history, and one step of the journal that a replay
    // applies whole or not at all.
    void beginGrouping();
    void endGrouping();

    // Caret stepping. Characters skip UTF-8 continuation bytes (every byte is one in the
    // single-byte encodings); graphemes are extended grapheme clusters of several scalars,
    // measured by the source bytes they were decoded from.
    int64_t nextCharacterOffset(int64_t offset) const;
    int64_t previousCharacterOffset(int64_t offset) const;
    int64_t nextGraphemeOffset(int64_t offset) const;
    int64_t previousGraphemeOffset(int64_t offset) const;

    static constexpr int64_t graphemeWindow = 256;
    static constexpr int64_t newlineProbeLimit = 64;

private:
    bool isWithinDocument(ByteRange range) const;
    bool rangeContainsNewline(ByteRange range) const;
    ByteRange lookBehindRange(int64_t offset) const;
    bool isContinuationByte(int64_t offset) const;
    void applyLayout(ByteRange range, int64_t insertedLength);

    std::shared_ptr<const MappedFile> file_;
    std::shared_ptr<EditModel> editModel_;
    std::shared_ptr<LineIndex> lineIndex_;
    PieceTable pieceTable_;
    EditedLayout layout_;
    std::shared_ptr<AddBuffer> addBuffer_;
    std::shared_ptr<UndoStack> undoStack_;
    std::vector<std::shared_ptr<const MappedFile>> retiredFiles_;
    std::shared_ptr<EditJournal> journal_;
    bool isReplayingJournal_ = false;
    bool isEditable_ = false;
    TextEncoding encoding_ = TextEncoding::utf8;
    Bytes newlineBytes_{0x0A};
    std::atomic<uint64_t> generation_{0};
};

} // namespace quorvex
