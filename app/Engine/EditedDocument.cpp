#include "Engine/EditedDocument.hpp"

#include <algorithm>
#include <cstring>

#include "Engine/EditJournal.hpp"
#include "Engine/LineIndex.hpp"
#include "Platform/Check.hpp"
#include "Platform/UTF8.hpp"
#include "Platform/Unicode.hpp"
#include "Storage/BlockReader.hpp"
#include "Storage/MappedFile.hpp"

namespace quorvex {

namespace {

bool containsLineFeed(ByteView bytes) {
    return !bytes.empty() && std::memchr(bytes.data(), 0x0A, bytes.size()) != nullptr;
}

// The number of scalars in the UTF-16 range [start, end): low surrogates continue a scalar.
int64_t scalarCount(const std::u16string& text, int64_t start, int64_t end) {
    int64_t count = 0;
    for (int64_t i = start; i < end; ++i) {
        char16_t unit = text[std::size_t(i)];
        bool trailingSurrogate = UTF8::isLowSurrogate(unit) && i > start && UTF8::isHighSurrogate(text[std::size_t(i - 1)]);
        if (!trailingSurrogate) ++count;
    }
    return count;
}

} // namespace

EditedDocument::EditedDocument(std::shared_ptr<const MappedFile> file, std::shared_ptr<EditModel> editModel,
                               std::shared_ptr<LineIndex> lineIndex, std::shared_ptr<AddBuffer> addBuffer,
                               std::shared_ptr<UndoStack> undoStack,
                               std::vector<std::shared_ptr<const MappedFile>> retiredFiles)
    : file_(std::move(file)),
      editModel_(std::move(editModel)),
      lineIndex_(std::move(lineIndex)),
      pieceTable_(file_->size()),
      layout_(file_, lineIndex_),
      addBuffer_(std::move(addBuffer)),
      undoStack_(std::move(undoStack)),
      retiredFiles_(std::move(retiredFiles)) {}

std::unique_ptr<EditedDocument> EditedDocument::unedited(std::shared_ptr<const MappedFile> file,
                                                         std::shared_ptr<LineIndex> lineIndex,
                                                         std::shared_ptr<AddBuffer> addBuffer) {
    if (!addBuffer) {
        addBuffer = std::make_shared<AddBuffer>(AddBuffer::defaultSpillThreshold, AddBuffer::defaultSpillDirectory());
    }
    return std::make_unique<EditedDocument>(std::move(file), std::make_shared<EditModel>(), std::move(lineIndex),
                                            std::move(addBuffer), std::make_shared<UndoStack>());
}

namespace {

// What a save hands on: the history and the mappings it still refers to.
std::vector<std::shared_ptr<const MappedFile>> inheritedRetiredFiles(EditedDocument& previous) {
    UndoStack& history = previous.undoStack();
    std::vector<std::shared_ptr<const MappedFile>> retired = previous.retiredFiles();
    if (history.isEmpty()) {
        retired.clear(); // nothing refers to the old mappings any more
    } else if (retired.size() >= EditedDocument::maximumRetiredFiles) {
        history.removeAll(); // keeping a ninth old file alive costs more than the history is worth
        retired.clear();
    } else {
        history.retireOriginalPieces(static_cast<int32_t>(retired.size()));
        retired.push_back(previous.sharedFile());
    }
    history.breakCoalescing();
    return retired;
}

} // namespace

EditedDocument::EditedDocument(std::shared_ptr<const MappedFile> file, std::shared_ptr<EditModel> editModel,
                               std::shared_ptr<LineIndex> lineIndex, EditedDocument& previous)
    : EditedDocument(std::move(file), std::move(editModel), std::move(lineIndex), previous.sharedAddBuffer(),
                     previous.sharedUndoStack(), inheritedRetiredFiles(previous)) {}

std::vector<ByteView> EditedDocument::retiredBuffers() const {
    std::vector<ByteView> buffers;
    buffers.reserve(retiredFiles_.size());
    for (const auto& retired : retiredFiles_) buffers.push_back(retired->bytes());
    return buffers;
}

PieceSnapshot EditedDocument::snapshot() const {
    std::vector<Piece> pieces;
    if (length() > 0) pieces = pieceTable_.pieces({0, length()});
    return PieceSnapshot(std::move(pieces), file_, addBuffer_, retiredFiles_);
}

Bytes EditedDocument::bytes(ByteRange range) const {
    range = range.clamped({0, length()});
    if (range.isEmpty()) return {};
    if (!pieceTable_.hasEdits()) {
        // Large stretches (the windows of a pass over the document) are read rather than touched
        // page by page through the mapping; a read that comes up short marks the file as changed
        // and falls back to the mapping, which then reads its vanished bytes as zeros as before.
        constexpr int64_t readFrom = 65'536;
        if (range.count() >= readFrom && WholeFileReads::current().readsBlocks()) {
            if (std::optional<Bytes> read = file_->copy(range)) return std::move(*read);
        }
        ByteView mapped = file_->bytes(range);
        return Bytes(mapped.begin(), mapped.end());
    }
    std::vector<ByteView> retired = retiredBuffers();
    return pieceTable_.bytes(range, file_->bytes(), *addBuffer_, retired);
}

Bytes EditedDocument::displayBytes(ByteRange range) const {
    if (!hasDisplayTransform()) return bytes(range);
    return editModel_->transformedBytes(range.clamped({0, file_->size()}), file_->bytes());
}

std::optional<uint8_t> EditedDocument::byte(int64_t offset) const {
    if (offset < 0 || offset >= length()) return std::nullopt;
    if (!pieceTable_.hasEdits()) return file_->data()[offset];
    Bytes one = bytes({offset, offset + 1});
    if (one.empty()) return std::nullopt;
    return one.front();
}

bool EditedDocument::isWithinDocument(ByteRange range) const {
    return range.lowerBound >= 0 && range.lowerBound <= range.upperBound && range.upperBound <= length();
}

std::vector<EditedDocument::Piece> EditedDocument::replace(ByteRange range, ByteView bytes,
                                                           std::optional<TextSelection> selectionBefore) {
    // Checked before the bytes go to the add buffer and the journal, which never shrink.
    QUORVEX_CHECK(isWithinDocument(range), "an edit replaces a range of the document");
    return replace(range, appendAdded(bytes), containsLineFeed(bytes), selectionBefore);
}

ByteRange EditedDocument::appendAdded(ByteView bytes) {
    QUORVEX_CHECK(!hasDisplayTransform(), "no edit while a Replace All preview is pending");
    ByteRange addedRange = addBuffer_->append(bytes);
    if (!isReplayingJournal_ && journal_) journal_->recordAppend(bytes);
    return addedRange;
}

std::vector<EditedDocument::Piece> EditedDocument::replace(ByteRange range, ByteRange addedRange,
                                                           bool insertedContainsNewline,
                                                           std::optional<TextSelection> selectionBefore) {
    QUORVEX_CHECK(!hasDisplayTransform(), "no edit while a Replace All preview is pending");
    QUORVEX_CHECK(isWithinDocument(range), "an edit replaces a range of the document");
    QUORVEX_CHECK(addedRange.lowerBound >= 0 && addedRange.lowerBound <= addedRange.upperBound &&
                      addedRange.upperBound <= addBuffer_->count(),
                  "inserted bytes are bytes of the add buffer");
    const bool removedContainsNewline = rangeContainsNewline(range);
    std::vector<Piece> removed = pieceTable_.replace(range, addedRange);
    const int64_t insertedLength = addedRange.count();
    applyLayout(range, insertedLength);
    if (!isReplayingJournal_ && journal_) {
        // Recorded as one piece even when the table grew a piece in place, and with length 0 for
        // a pure deletion, so that replay reproduces every splice.
        const Piece piece{Piece::Source::added(), addedRange.lowerBound, insertedLength};
        journal_->recordSplice(range, std::span<const Piece>(&piece, 1));
    }
    UndoStack::Operation operation;
    operation.position = range.lowerBound;
    operation.insertedLength = insertedLength;
    operation.removedPieces = removed;
    operation.selectionBefore = selectionBefore;
    operation.selectionAfter = TextSelection::caret(range.lowerBound + insertedLength);
    operation.canCoalesce = !insertedContainsNewline && !removedContainsNewline;
    undoStack_->record(std::move(operation));
    return removed;
}

std::vector<EditedDocument::Piece> EditedDocument::replaceForHistory(ByteRange range, std::span<const Piece> pieces) {
    QUORVEX_CHECK(!hasDisplayTransform(), "no edit while a Replace All preview is pending");
    QUORVEX_CHECK(isWithinDocument(range), "an edit replaces a range of the document");
    std::vector<Piece> removed = pieceTable_.replace(range, pieces);
    int64_t insertedLength = 0;
    for (const auto& piece : pieces) insertedLength += piece.length;
    applyLayout(range, insertedLength);
    if (!isReplayingJournal_ && journal_) journal_->recordSplice(range, pieces);
    return removed;
}

void EditedDocument::applyLayout(ByteRange range, int64_t insertedLength) {
    generation_.fetch_add(1, std::memory_order_release);
    layout_.applyReplacement(range, insertedLength, [this](ByteRange read) { return bytes(read); });
}

bool EditedDocument::rangeContainsNewline(ByteRange range) const {
    // A long deletion is classified without reading it: it never merges with its neighbours.
    if (range.count() > newlineProbeLimit) return true;
    return containsLineFeed(bytes(range));
}

JournalReplay EditedDocument::recover(std::shared_ptr<EditJournal> journal) {
    JournalReplay replay;
    replay.outcome = JournalReplay::Outcome::refused;
    // Add-buffer offsets must equal the journal's, so the buffer has to start empty.
    if (pieceTable_.hasEdits() || addBuffer_->count() != 0 || !journal) return replay;
    replay = journal->planReplay(file_->size());
    // What could not be read is kept before the journal is cut to what was: never deleted unread.
    // Without room for that copy the text is shown all the same, and the journal left uncut.
    if (replay.isApplicable()) journal->keepOriginalFiles(replay);
    if (!replay.isApplicable()) return replay;
    // The plan checked every range and piece against this file and these bytes; only bytes that
    // changed since can still stop it, and then before the text changes.
    isReplayingJournal_ = true;
    std::optional<uint32_t> checksum = journal->loadReplayedBytes(replay, [this](ByteView chunk) { addBuffer_->append(chunk); });
    if (!checksum || addBuffer_->count() != replay.addedByteCount) {
        isReplayingJournal_ = false;
        // Nothing is cut: the journal itself stays as it was, and so needs no copy.
        std::error_code ignored;
        if (!replay.keptCopy.empty()) std::filesystem::remove_all(replay.keptCopy, ignored);
        replay.keptCopy.clear();
        replay.outcome = JournalReplay::Outcome::refused;
        replay.problemFile = journal->bytesPath();
        replay.problem = "changed while it was read";
        return replay;
    }
    for (const JournalOperation& operation : replay.operations) {
        QUORVEX_CHECK(isWithinDocument(operation.range), "a replayed splice fits the document");
        pieceTable_.replace(operation.range, operation.pieces);
        int64_t insertedLength = 0;
        for (const auto& piece : operation.pieces) insertedLength += piece.length;
        applyLayout(operation.range, insertedLength);
    }
    isReplayingJournal_ = false;
    if (replay.wasLeftUncut) {
        // The journal describes more than the document: nothing of this document is written to it.
        journal_.reset();
        return replay;
    }
    journal_ = std::move(journal);
    journal_->continueAfter(replay, *checksum);
    return replay;
}

bool EditedDocument::resumeJournal() {
    if (!journal_) return false;
    return journal_->isReplayable() || restartJournal();
}

bool EditedDocument::restartJournal() {
    return journal_ && journal_->resume(*file_, *addBuffer_, pieceTable_.pieces({0, length()}));
}

void EditedDocument::beginGrouping() {
    undoStack_->beginGrouping();
    if (journal_) journal_->beginStep();
}

void EditedDocument::endGrouping() {
    undoStack_->endGrouping();
    if (journal_) journal_->endStep();
}

bool EditedDocument::isContinuationByte(int64_t offset) const {
    std::optional<uint8_t> value = byte(offset);
    return value && UTF8::isContinuation(*value);
}

int64_t EditedDocument::nextCharacterOffset(int64_t offset) const {
    const int64_t end = length();
    if (offset >= end) return end;
    for (int64_t p = std::max<int64_t>(offset, 0);;) {
        if (p >= end - 1) return end;
        const int64_t next = p + 1;
        if (encoding_ != TextEncoding::utf8 || !isContinuationByte(next)) return next;
        p = next;
    }
}

int64_t EditedDocument::previousCharacterOffset(int64_t offset) const {
    if (offset < 1) return 0;
    for (int64_t p = offset;;) {
        if (p < 2) return 0;
        const int64_t previous = p - 1;
        if (encoding_ != TextEncoding::utf8 || p > length() || !isContinuationByte(previous)) return previous;
        p = previous;
    }
}

int64_t EditedDocument::nextGraphemeOffset(int64_t offset) const {
    const int64_t end = length();
    if (offset >= end) return end;
    offset = std::max<int64_t>(offset, 0);
    Bytes window = bytes({offset, std::min(offset + graphemeWindow, end)});
    DecodedText decoded = encoding_.decodeWithSpans(window);
    if (!decoded.text.empty()) {
        auto [start, stop] = Unicode::graphemeCluster(decoded.text, 0);
        if (scalarCount(decoded.text, start, stop) >= 2) {
            return std::min(offset + decoded.byteOffset(stop), end);
        }
    }
    return nextCharacterOffset(offset);
}

ByteRange EditedDocument::lookBehindRange(int64_t offset) const {
    int64_t start = std::max<int64_t>(offset - graphemeWindow, 0);
    if (encoding_ == TextEncoding::utf8) {
        while (start < length() && start < offset && isContinuationByte(start)) ++start;
    }
    if (start >= offset) return {offset, offset};
    return {start, offset};
}

int64_t EditedDocument::previousGraphemeOffset(int64_t offset) const {
    if (offset <= 0) return 0;
    offset = std::min(offset, length());
    Bytes window = bytes(lookBehindRange(offset));
    DecodedText decoded = encoding_.decodeWithSpans(window);
    if (!decoded.text.empty()) {
        auto [start, stop] = Unicode::lastGraphemeCluster(decoded.text);
        if (scalarCount(decoded.text, start, stop) >= 2) {
            const int64_t clusterBytes = decoded.byteCount() - decoded.byteOffset(start);
            return std::max<int64_t>(offset - clusterBytes, 0);
        }
    }
    return previousCharacterOffset(offset);
}

} // namespace quorvex
