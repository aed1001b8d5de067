/*
 * Carries out the viewport's editing: typed, pasted and composed text, deletions, kill and yank,
 * history replay and rectangular selections, in plain text and in CSV tables. The usual path works
 * out a byte range from the selection, lets CSVCellEditing adapt it in a table so that the cells
 * survive, splices the document and ends in finishEdit. Very large insertions go in by slices
 * while editing is suspended, and land as one splice. Input-method calls use UTF-16 offsets
 * counted from a nearby anchor, which are mapped to bytes and back. replace does not ask whether
 * editing is allowed, so its callers must.
 */
#include "Views/Viewport/ViewportEditor.hpp"

#include <algorithm>
#include <cmath>

#include "CSV/CSVColumnLayout.hpp"
#include "CSV/CSVParser.hpp"
#include "Engine/EditedDocument.hpp"
#include "Engine/StreamedInsertion.hpp"
#include "Platform/UTF8.hpp"
#include "Views/Viewport/ViewportModel.hpp"
#include "Views/Viewport/WordWindow.hpp"

namespace quorvex {

namespace {

constexpr uint8_t LF = 0x0A, CR = 0x0D;

// An empty run is found nowhere. That matters for encodedQuote, which is empty without a dialect:
// no slice then counts as holding a quote.
bool contains(ByteView bytes, ByteView run) {
    if (run.empty() || bytes.size() < run.size()) return false;
    return std::search(bytes.begin(), bytes.end(), run.begin(), run.end()) != bytes.end();
}

// The view points into bytes, so it must not outlive them, and the range has to lie inside them.
ByteView slice(const Bytes& bytes, ByteRange range) {
    return ByteView(bytes).subspan(std::size_t(range.lowerBound), std::size_t(range.count()));
}

// Converts between document offsets and offsets within a line or field: a negative shift by the
// line's start goes in, a positive one comes back out.
ByteRange shifted(ByteRange range, int64_t by) { return {range.lowerBound + by, range.upperBound + by}; }

// Every CR LF and lone CR becomes LF.
std::u16string withLFBreaks(std::u16string_view text) {
    std::u16string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r') {
            // The LF of a pair is skipped so that the pair makes one break: "a\r\n\rb" becomes
            // "a\n\nb".
            if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
            result.push_back(u'\n');
        } else {
            result.push_back(text[i]);
        }
    }
    return result;
}

// Bytes a UTF-16 prefix of text takes in an encoding, scalar by scalar.
int64_t byteLength(std::u16string_view text, int64_t utf16Index, TextEncoding encoding) {
    int64_t bytes = 0;
    for (int64_t i = 0; i < int64_t(text.size()) && i < utf16Index;) {
        char16_t unit = text[std::size_t(i)];
        // A pair is counted whole even if the index falls inside it. For "é" followed by an emoji
        // in UTF-8, index 1 gives 2 bytes, and index 2, in the middle of the pair, already gives
        // 6.
        bool pair = unit >= 0xD800 && unit < 0xDC00 && i + 1 < int64_t(text.size()) &&
                    text[std::size_t(i + 1)] >= 0xDC00 && text[std::size_t(i + 1)] < 0xE000;
        if (encoding != TextEncoding::utf8) bytes += 1;
        else if (pair) bytes += 4;
        else bytes += unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
        i += pair ? 2 : 1;
    }
    return bytes;
}

} // namespace

ViewportEditor::ViewportEditor(ViewportModel& model) : model_(model) {}

// One buffer serves all editors in the process, so text killed in one can be yanked in another. It
// stays empty until the first kill.
std::optional<std::u16string>& ViewportEditor::killBuffer() {
    static std::optional<std::u16string> buffer;
    return buffer;
}

EditedDocument* ViewportEditor::document() const { return model_.document(); }
TextEncoding ViewportEditor::encoding() const { return model_.textEncoding(); }
std::optional<TextSelection> ViewportEditor::selection() const { return model_.selection(); }

void ViewportEditor::beep() const {
    if (model_.beep) model_.beep();
}

bool ViewportEditor::isEditingAllowed() const { return model_.isEditingAllowed(); }

bool ViewportEditor::isWholeDocumentReplacementAllowed() const {
    return isEditingAllowed() && encoding() == TextEncoding::utf8;
}

// The selection handed over is the one from before the edit, so this has to run before the caret
// is moved. document() must not be null.
void ViewportEditor::replace(ByteRange range, ByteView bytes) { document()->replace(range, bytes, selection()); }

std::u16string ViewportEditor::decode(ByteRange range) const {
    if (!document() || range.isEmpty()) return {};
    return encoding().decode(document()->bytes(range));
}

std::optional<Bytes> ViewportEditor::encode(std::u16string_view text) const { return encoding().encode(text); }

// A bounded stretch of bytes before offset, enough to find the character that ends there without
// reading the document from its start.
ByteRange ViewportEditor::lookBehindRange(int64_t offset) const {
    int64_t start = std::max<int64_t>(0, offset - EditedDocument::graphemeWindow);
    // The window may open inside a character. Its leading continuation bytes are skipped so that
    // decoding starts at a character.
    if (encoding() == TextEncoding::utf8) {
        while (start < offset && RowText::isContinuationByte(*document(), start)) ++start;
    }
    return {start, offset};
}

// Shared steps

void ViewportEditor::finishEdit(int64_t caret) { finishEdit(TextSelection::caret(caret), caret); }

// The row map is dropped first because it describes the bytes before the edit, and the later steps
// must not work from it. onEdit runs once the new selection is in place. Without reveal the edit
// neither widens table columns nor scrolls.
void ViewportEditor::finishEdit(TextSelection selection, std::optional<int64_t> reveal) {
    model_.dropCSVRowMap();
    if (reveal) model_.widenCSVColumnsToFitRow(*reveal);
    model_.setSelection(selection);
    model_.desiredCaretX.reset();
    if (model_.onEdit) model_.onEdit();
    if (reveal) model_.scrollByteIntoView(*reveal);
    if (model_.needsDisplay) model_.needsDisplay();
}

// A very large text goes into the add buffer a slice per turn of the event loop, and into the
// document in one splice at the end. It is a job of the view's: editing is suspended meanwhile, a
// job that begins or applies its result lands the paste first, and a paste whose document changed
// or went away is dropped and reported.
struct ViewportEditor::StreamedPaste {
    SharedText text;
    // Index of the first UTF-16 unit not yet in the add buffer. It moves on only after a slice was
    // appended.
    std::size_t next = 0;
    // Shared ownership keeps the document alive until the paste ends, even if the view lets go of
    // it.
    std::shared_ptr<EditedDocument> document;
    std::shared_ptr<DocumentJob> job;
    // The range the paste will replace, fixed when it begins. It stays valid because the
    // document's text is not changed before the landing.
    ByteRange target;
    // Serves twice: it is recorded with the splice as the selection before the edit, and it shows
    // at the landing whether the user has moved the caret.
    std::optional<TextSelection> selectionBefore;
    // What has been appended so far, as one unbroken range of the add buffer.
    std::optional<ByteRange> added;
    bool containsNewline = false;
};

ViewportEditor::~ViewportEditor() {
    // The view's jobs outlive this editor by a moment: its paste must not be landed or stopped then.
    if (streamed_ && streamed_->job) streamed_->job->end();
}

// Returns false with the text untouched when the ordinary path has to take it: while another paste
// runs, for shorter text, and in a table, where text must pass through CSVCellEditing. On true the
// paste has taken the text over.
bool ViewportEditor::startStreamedInsertion(SharedText& text) {
    EditedDocument* shown = document();
    auto current = selection();
    if (streamed_ || !shown || !current || !isEditingAllowed() || isTableMode() || text.text.size() < streamedInsertionUnits)
        return false;
    auto paste = std::make_shared<StreamedPaste>();
    if (!text.owner) {
        // Text the caller does not keep alive is copied once.
        auto copy = std::make_shared<std::u16string>(text.text);
        // The new view points into the copy, and the copy travels with it as its owner, so the
        // view stays valid over later turns of the event loop.
        text = {*copy, copy};
    }
    paste->text = std::move(text);
    paste->document = model_.sharedDocument();
    paste->target = current->range();
    paste->selectionBefore = current;
    // The paste owns the job and the job holds the callbacks, so a strong pointer in them would
    // form a cycle that is never freed. Comparing with streamed_ makes a late callback for an
    // ended paste do nothing.
    std::weak_ptr<StreamedPaste> weak = paste;
    paste->job = model_.jobs().begin({.kind = DocumentJob::Kind::insertion,
                                      .stop = [this, weak] {
                                          if (auto stopped = weak.lock(); stopped && stopped == streamed_)
                                              dropStreamedInsertion(true);
                                      },
                                      .land = [this, weak] {
                                          // Landing puts in the remaining slices without a pause.
                                          // The loop ends because finishing and dropping both
                                          // clear streamed_.
                                          auto landing = weak.lock();
                                          while (landing && landing == streamed_) continueStreamedInsertion(true);
                                      }});
    // Has to be set before the first step, which takes the paste from streamed_.
    streamed_ = paste;
    model_.editingSuspended = true;
    continueStreamedInsertion();
    return true;
}

// The single exit of a streamed paste, for success as well: finishStreamedInsertion calls it with
// false. streamed_ is cleared before the job ends, so a callback run by that finds no paste to act
// on.
void ViewportEditor::dropStreamedInsertion(bool tellingUser) {
    auto paste = std::exchange(streamed_, nullptr);
    model_.editingSuspended = false;
    if (paste && paste->job) paste->job->end();
    if (tellingUser && onStreamedInsertionDropped) onStreamedInsertionDropped();
}

// Appends one slice. With atOnce it neither waits nor schedules, and the caller calls again until
// streamed_ changes. Otherwise it arranges for its own next turn.
void ViewportEditor::continueStreamedInsertion(bool atOnce) {
    auto paste = streamed_;
    const std::u16string_view text = paste->text.text;
    if (!paste->job->isCurrent()) return dropStreamedInsertion(true);
    std::size_t end = std::min(text.size(), paste->next + StreamedInsertion::sliceUnits);
    // A slice never ends between CR and LF, nor inside a surrogate pair.
    if (end < text.size() && (text[end - 1] == u'\r' || (text[end - 1] >= 0xD800 && text[end - 1] < 0xDC00))) ++end;
    // The last slice can be held back for as long as holdsStreamedPasteEnd says so, by trying
    // again next turn. Landing at once ignores the hold.
    if (!atOnce && end >= text.size() && scheduleStep && holdsStreamedPasteEnd && holdsStreamedPasteEnd())
        return scheduleStreamedInsertionStep();
    StreamedInsertion slices{.encoding = encoding(), .newlineBytes = paste->document->newlineBytes()};
    auto appended = slices.append(text.substr(paste->next, end - paste->next), *paste->document);
    if (!appended) {
        // Text the encoding cannot hold is reported as the ordinary path reports it, wherever the
        // caret went meanwhile; nothing of the paste lands.
        dropStreamedInsertion(false);
        beep();
        if (onUnrepresentableText) onUnrepresentableText(withLFBreaks(text));
        return;
    }
    // The landing splices a single range, so each slice must start where the one before ended. If
    // something else went into the add buffer in between, the paste cannot be described by one
    // range and is dropped.
    if (paste->added && paste->added->upperBound != appended->range.lowerBound) return dropStreamedInsertion(true);
    paste->added = ByteRange{paste->added ? paste->added->lowerBound : appended->range.lowerBound, appended->range.upperBound};
    paste->containsNewline = paste->containsNewline || appended->containsNewline;
    paste->next = end;
    if (end >= text.size()) return finishStreamedInsertion();
    if (atOnce) return;
    // Without a scheduler there is no later turn, so the loop below puts in the rest before
    // returning.
    if (scheduleStep) return scheduleStreamedInsertionStep();
    while (streamed_ == paste) continueStreamedInsertion(true);
}

void ViewportEditor::scheduleStreamedInsertionStep() {
    // The paste may have landed or been dropped by the time the step runs, hence the weak pointer
    // and the comparison with streamed_.
    std::weak_ptr<StreamedPaste> pending = streamed_;
    scheduleStep([this, pending] {
        if (auto alive = pending.lock(); alive && alive == streamed_) continueStreamedInsertion();
    });
}

void ViewportEditor::finishStreamedInsertion() {
    auto paste = streamed_;
    // Checked again here because turns of the event loop have passed since the paste began. A
    // display transform that has appeared since also stops it.
    if (!paste->job->isCurrent() || !paste->document->isEditable() || paste->document->hasDisplayTransform())
        return dropStreamedInsertion(true);
    const std::optional<TextSelection> placed = selection();
    // Taken out of streamed_ before the splice, so that nothing the edit sets off can land the
    // paste a second time. The local pointer keeps it alive until the end.
    dropStreamedInsertion(false);
    paste->document->replace(paste->target, *paste->added, paste->containsNewline, paste->selectionBefore);
    const int64_t end = paste->target.lowerBound + paste->added->count();
    // With no selection, or the one the paste began with, the caret goes behind the pasted text as
    // after ordinary typing.
    if (!placed || placed == paste->selectionBefore) return finishEdit(end);
    // The user clicked elsewhere while the paste went in: that place is kept (the text after the
    // paste moved along), so what is typed next goes where the user put it.
    auto moved = [&](int64_t offset) {
        // With target 10 to 14 and 100 bytes added, end is 110: offset 20 moves to 116, offset 12,
        // inside the replaced text, goes to 110, and offset 10 stays.
        if (offset >= paste->target.upperBound) return offset + end - paste->target.upperBound;
        return offset > paste->target.lowerBound ? end : offset;
    };
    // Nothing is revealed, so the view does not jump away from where the user is.
    finishEdit(TextSelection{moved(placed->anchorOffset), moved(placed->activeOffset)}, std::nullopt);
}

void ViewportEditor::insertTextAtSelection(SharedText text) {
    if (!startStreamedInsertion(text)) insertOrdinary(text.text);
}

void ViewportEditor::insertOrdinary(std::u16string_view text) {
    EditedDocument* shown = document();
    // Line breaks become the document's own, as the streamed path makes them.
    std::u16string normalised = withLFBreaks(text);
    Bytes newline = shown ? shown->newlineBytes() : Bytes{LF};
    std::u16string breaks = encoding().decode(newline);
    // A document with LF breaks needs no second pass. With CR LF, "a\nb" becomes "a\r\nb" here.
    if (breaks != u"\n") {
        std::u16string converted;
        converted.reserve(normalised.size());
        for (char16_t unit : normalised) {
            if (unit == u'\n') converted += breaks;
            else converted.push_back(unit);
        }
        normalised = std::move(converted);
    }
    auto bytes = encode(normalised);
    // A text that cannot be encoded in full is refused in full: nothing of it goes in and the
    // selection stays.
    if (!bytes) {
        beep();
        if (onUnrepresentableText) onUnrepresentableText(normalised);
        return;
    }
    insertBytesAtSelection(*bytes);
}

// Expects bytes already in the document's encoding. A selection across several cells is cleared
// cell by cell by replaceCells, so that the delimiters between them survive.
void ViewportEditor::insertBytesAtSelection(const Bytes& bytes) {
    auto current = selection();
    if (!current) return beep();
    ByteRange range = current->range();
    if (!range.isEmpty() && isTableMode() && !liesInOneCSVField(range)) return replaceCells(range, bytes);
    insertIntoCell(bytes, range);
}

void ViewportEditor::replaceEntireDocument(const Bytes& bytes) {
    if (!document() || !isWholeDocumentReplacementAllowed()) return beep();
    // The new text is written as given: a caret in a cell past its row's end makes no delimiters
    // in it (typing there would).
    model_.setCSVCaretColumn(std::nullopt);
    replace({0, document()->length()}, bytes);
    // The length is read again after the splice, so the caret stands at the end of the new text.
    finishEdit(document()->length());
}

void ViewportEditor::replaceEntireTable(const Bytes& bytes) {
    if (!document() || !isEditingAllowed() || !isTableMode()) return beep();
    model_.setCSVCaretColumn(std::nullopt);
    ByteRange all{0, document()->length()};
    // With the caret column cleared above, no delimiters are put in front and the bytes go in as
    // given.
    replace(all, csvDelimitersCreatingCaretCell(bytes, all));
    finishEdit(document()->length());
}

// Puts the bytes into the add buffer and leaves the splice to the overload that takes a range of
// that buffer.
void ViewportEditor::replaceFormatted(ByteRange range, const Bytes& bytes, bool selectingResult) {
    if (!document() || !isEditingAllowed()) return beep();
    ByteRange added = document()->appendAdded(bytes);
    bool newline = std::find(bytes.begin(), bytes.end(), LF) != bytes.end();
    replaceFormatted(range, added, newline, selectingResult);
}

void ViewportEditor::replaceFormatted(ByteRange range, ByteRange added, bool insertedContainsNewline, bool selectingResult) {
    if (!document() || !isEditingAllowed()) return beep();
    UndoStack& history = document()->undoStack();
    // Coalescing is broken before and after the splice, so the replacement is an undo step of its
    // own and joins neither the typing before it nor the typing after it.
    history.breakCoalescing();
    document()->replace(range, added, insertedContainsNewline, selection());
    history.breakCoalescing();
    finishEdit(range.lowerBound);
    // finishEdit has already scrolled to the start of the range. Selecting the result afterwards
    // leaves the scroll position there, even if the result is long.
    if (selectingResult) model_.setSelection(TextSelection{range.lowerBound, range.lowerBound + added.count()});
}

// To be called after the document was changed from outside this editor. A selection may then reach
// past the end, so both its ends are clamped: 5 to 40 in a document now 20 bytes long becomes 5 to
// 20.
void ViewportEditor::documentDidChangeProgrammatically() {
    model_.dropCSVRowMap();
    if (auto current = selection(); current && document()) {
        int64_t length = document()->length();
        model_.setSelection(TextSelection{std::min(length, current->anchorOffset), std::min(length, current->activeOffset)});
    }
    // The row is set again although it is unchanged, because the number of rows may be a different
    // one now.
    model_.setScrollRow(model_.scrollRow());
    if (model_.needsDisplay) model_.needsDisplay();
}

void ViewportEditor::replayHistory(bool isUndo) {
    EditedDocument* shown = document();
    if (!shown || !isEditingAllowed()) return beep();
    // A running composition is ended first, since its byte range would not fit the text after the
    // replay.
    if (model_.markedByteRange) {
        if (discardMarkedText) discardMarkedText();
        // discardMarkedText may have cleared the range already, so it is tested again before the
        // caret is put behind the composed text.
        if (model_.markedByteRange) model_.setSelection(TextSelection::caret(model_.markedByteRange->upperBound));
        model_.markedByteRange.reset();
        if (model_.needsDisplay) model_.needsDisplay();
    }
    UndoStack& history = shown->undoStack();
    // Replays one step in the document and yields the selection to show, or nothing when there is
    // no step to replay.
    auto shownSelection = isUndo ? history.undo(*shown) : history.redo(*shown);
    if (!shownSelection) return beep();
    model_.dropCSVRowMap();
    // A step can carry a companion for state that lives outside the text, such as column widths or
    // the sort indicator. It is asked for after the replay: undo brings back the state before the
    // change, redo the one after it.
    if (auto change = std::dynamic_pointer_cast<CSVColumnWidthChange>(history.lastReplayedCompanion())) {
        model_.restoreCSVColumnWidths(isUndo ? change->before : change->after);
        if (onCSVColumnChangeReplay) onCSVColumnChangeReplay(isUndo);
    }
    if (auto change = std::dynamic_pointer_cast<ViewportTable::SortIndicatorChange>(history.lastReplayedCompanion()))
        model_.setCSVSortIndicator(isUndo ? change->before : change->after);
    model_.setSelection(shownSelection);
    model_.desiredCaretX.reset();
    if (model_.onEdit) model_.onEdit();
    model_.scrollByteIntoView(shownSelection->activeOffset);
    if (model_.needsDisplay) model_.needsDisplay();
}

// Editing commands

std::optional<int64_t> ViewportEditor::caretForCharacterDeletion(bool forward) {
    // The order of the tests decides what is deleted: a rectangle goes before a selection, a
    // selection before the character in a cell. An empty result means the key has been dealt with
    // or refused here. A returned offset is a caret for which there is no table row, and the
    // caller deletes the character itself.
    if (hasNonEmptyColumnSlice()) {
        deleteColumnSelection();
        return std::nullopt;
    }
    auto current = selection();
    if (!document() || !current) {
        beep();
        return std::nullopt;
    }
    if (!current->isCaret()) {
        deleteKeepingCells(current->range());
        return std::nullopt;
    }
    if (csvRow(current->activeOffset)) {
        deleteInCell(forward);
        return std::nullopt;
    }
    return current->activeOffset;
}

void ViewportEditor::deleteBackward() {
    auto caret = caretForCharacterDeletion(false);
    if (!caret || *caret == 0) return;
    EditedDocument* shown = document();
    const int64_t c = *caret;
    int64_t p;
    // The encoding decides how much one backward deletion takes. Where it gives no length, the
    // document's own character boundary is used.
    if (auto length = encoding().backwardDeletionLength(shown->bytes(lookBehindRange(c)))) {
        p = std::max<int64_t>(0, c - *length);
    } else {
        p = shown->previousCharacterOffset(c);
    }
    // CR LF goes as one break: in "a\r\n" with the caret at 3, p is first 2, the LF, and then 1.
    if (p > 0 && shown->byte(p) == LF && shown->byte(p - 1) == CR) --p;
    if (!isEditingAllowed()) return beep();
    replace({p, c}, csvDelimitersCreatingCaretCell({}, {p, c}));
    finishEdit(p);
}

void ViewportEditor::deleteForward() {
    auto caret = caretForCharacterDeletion(true);
    if (!caret) return;
    EditedDocument* shown = document();
    const int64_t c = *caret, length = shown->length();
    if (c >= length) return;
    int64_t e;
    // Only a bounded window after the caret is read, cut at the end of the document.
    if (auto cluster = encoding().forwardDeletionLength(shown->bytes({c, std::min(c + EditedDocument::graphemeWindow, length)}))) {
        e = std::min(c + *cluster, length);
    } else {
        e = shown->nextCharacterOffset(c);
    }
    // If the deleted character is a CR with an LF behind it, the LF goes too, so that half a break
    // does not stay.
    if (e > 0 && shown->byte(e - 1) == CR && shown->byte(e) == LF) ++e;
    if (!isEditingAllowed()) return beep();
    replace({c, e}, csvDelimitersCreatingCaretCell({}, {c, e}));
    finishEdit(c);
}

// Relies on caretForCharacterDeletion having found a selection and a table row, as both are
// dereferenced without a test. Returns true only when something was deleted.
bool ViewportEditor::deleteInCell(bool forward) {
    auto row = csvRow(selection()->activeOffset);
    const int64_t c = selection()->activeOffset;
    auto field = model_.table().dialect() ? editedField({c, c}, *row) : std::nullopt;
    if (!field) {
        beep();
        return false;
    }
    const Bytes& f = field->fieldBytes;
    // The caret as an offset within the field's bytes. The ranges below are relative to the field
    // as well, until the shift at the end.
    const int64_t k = field->rangeInField.lowerBound;
    Bytes quote = encodedQuote();
    // The units are the pieces of the stored field that can be removed whole. value is the part of
    // the field in which a deletion may instead follow the encoding's own length.
    auto units = CSVCellEditing::characterUnits(f, quote, encoding() != TextEncoding::utf8);
    ByteRange value = CSVCellEditing::fieldValueRange(f, quote);
    ByteRange removed;
    if (!forward) {
        // The last unit that starts before the caret. If there is none, the caret is at the start
        // of the cell, and the beep keeps the deletion from joining it to the cell before.
        auto unit = std::find_if(units.rbegin(), units.rend(), [&](ByteRange u) { return u.lowerBound < k; });
        if (unit == units.rend()) {
            beep();
            return false;
        }
        int64_t length = unit->count();
        if (value.lowerBound <= unit->upperBound) {
            // The encoding may take more or less than the unit, for instance where several code
            // points make up one character. It sees only the value up to the unit's end, not the
            // quotes around it.
            if (auto cluster = encoding().backwardDeletionLength(slice(f, {value.lowerBound, unit->upperBound}))) length = *cluster;
        }
        int64_t s = unit->upperBound - length;
        // Where that length would leave the value or take in a quote, the whole unit is removed
        // instead, as cutting through quotes would change how the field is parsed.
        if (s < value.lowerBound || s > value.upperBound || unit->upperBound > value.upperBound ||
            contains(slice(f, {s, unit->upperBound}), quote))
            s = unit->lowerBound;
        removed = {s, unit->upperBound};
    } else {
        // The first unit that ends after the caret. At the end of the cell there is none, so the
        // delimiter behind it stays.
        auto unit = std::find_if(units.begin(), units.end(), [&](ByteRange u) { return u.upperBound > k; });
        if (unit == units.end()) {
            beep();
            return false;
        }
        int64_t e = unit->upperBound;
        if (unit->lowerBound >= value.lowerBound && unit->lowerBound <= value.upperBound) {
            if (auto cluster = encoding().forwardDeletionLength(slice(f, {unit->lowerBound, value.upperBound})))
                e = unit->lowerBound + *cluster;
        }
        // The same fallback as for backward deletion: outside the value, or with a quote in the
        // way, exactly one unit goes.
        if (unit->lowerBound < value.lowerBound || e > value.upperBound || contains(slice(f, {unit->lowerBound, e}), quote))
            e = unit->upperBound;
        removed = {unit->lowerBound, e};
    }
    if (!isEditingAllowed()) {
        beep();
        return false;
    }
    ByteRange range = shifted(removed, field->fieldStart);
    replace(range, csvDelimitersCreatingCaretCell({}, range));
    finishEdit(range.lowerBound);
    return true;
}

void ViewportEditor::deleteBackwardByDecomposingPreviousCharacter() {
    auto current = selection();
    EditedDocument* shown = document();
    if (shown && current && current->isCaret() && !hasNonEmptyColumnSlice()) {
        const int64_t c = current->activeOffset;
        // Gives the number of bytes to take away before the caret and the bytes that stand in for
        // them, so the step is a replacement and not a plain deletion.
        if (auto deletion = encoding().decomposingDeletion(shown->bytes(lookBehindRange(c)))) {
            ByteRange range{std::max<int64_t>(0, c - deletion->length), c};
            if (range.isEmpty() || !isTableMode() || liesInOneCSVField(range)) {
                insertIntoCell(deletion->bytes, range);
            } else {
                replaceCells(range, deletion->bytes);
            }
            return;
        }
    }
    // Selections, rectangles and characters that do not decompose are left to the ordinary
    // deletion.
    deleteBackward();
}

void ViewportEditor::deleteWord(bool forward) {
    if (hasNonEmptyColumnSlice()) return deleteColumnSelection();
    auto current = selection();
    if (!current) return beep();
    if (!current->isCaret()) {
        deleteKeepingCells(current->range());
        return;
    }
    if (!document()) return;
    const int64_t c = current->activeOffset;
    // The search for the word's edge works on a window around the caret and not on the whole line.
    WordWindow window = WordWindow::around(*document(), encoding(), c);
    int64_t target = window.byteOffset(window.wordMoveIndex(forward));
    // The target lies on either side of the caret, depending on the direction. If it is the caret
    // itself, nothing happens.
    if (target != c) deleteKeepingCells({std::min(c, target), std::max(c, target)});
}

void ViewportEditor::transpose() {
    EditedDocument* shown = document();
    auto current = selection();
    if (!shown || !current || !current->isCaret()) return beep();
    const int64_t c = current->activeOffset;
    const int64_t lineEnd = model_.lineContentRange(c).upperBound;
    int64_t left, middle, right;
    // Inside a line the characters on both sides of the caret change places: "abc" with the caret
    // at 1 becomes "bac", caret at 2. At the end of a line the two before the caret do: with the
    // caret at 3 it becomes "acb".
    if (c != lineEnd) {
        left = shown->previousGraphemeOffset(c);
        middle = c;
        right = shown->nextGraphemeOffset(c);
    } else {
        right = c;
        middle = shown->previousGraphemeOffset(c);
        left = shown->previousGraphemeOffset(middle);
    }
    // Fails where one of the two pieces is empty, as at the very start of the document.
    if (!(left < middle && middle < right)) return beep();
    Bytes swapped = shown->bytes({middle, right});
    Bytes first = shown->bytes({left, middle});
    swapped.insert(swapped.end(), first.begin(), first.end());
    // In a table the swap is refused if the two characters would need quoting, such as a
    // delimiter, since moving them could change the cells.
    if (isTableMode() && CSVCellEditing::needsQuoting(swapped, *model_.table().dialect(), encoding())) return beep();
    if (!isEditingAllowed()) return beep();
    replace({left, right}, swapped);
    finishEdit(right);
}

// In a table the key moves to the cell below. With ignoringTable a break in the document's own
// style goes into the cell.
void ViewportEditor::insertNewline(bool ignoringTable) {
    if (!ignoringTable && isTableMode()) return moveToCSVCellBelow();
    insertBytesAtSelection(document() ? document()->newlineBytes() : Bytes{LF});
}

void ViewportEditor::insertTab(bool ignoringTable) {
    if (!ignoringTable && isTableMode()) return moveToAdjacentCSVCell(true);
    insertBytesAtSelection(Bytes{0x09});
}

void ViewportEditor::insertBacktab() {
    if (isTableMode()) moveToAdjacentCSVCell(false);
}

void ViewportEditor::insertQuote(char16_t quote) { insertText(std::u16string(1, quote)); }

std::optional<ByteRange> ViewportEditor::killRange() const {
    auto current = selection();
    if (!current || !document()) return std::nullopt;
    // A selection is killed as it is. For a caret the range reaches to the end of the line's
    // content.
    if (!current->isCaret()) return current->range();
    const int64_t c = current->activeOffset;
    const int64_t lineEnd = model_.lineContentRange(c).upperBound;
    if (c < lineEnd) return ByteRange{c, lineEnd};
    // With the caret already at the end of the content, the range covers what is left of the line,
    // its break. A second kill thus joins the next line on.
    return ByteRange{c, document()->layout().lineRange(ByteOffset(c)).upperBound};
}

bool ViewportEditor::kill(ByteRange range, bool keepingCells) {
    // Measured before any bytes are read, since the killed text is decoded and kept as a whole.
    if (range.count() > copyCap) {
        if (presentSelectionTooLarge) presentSelectionTooLarge();
        return false;
    }
    // An empty range leaves the kill buffer as it was, so an earlier kill can still be yanked.
    if (range.isEmpty()) return false;
    killBuffer() = pasteboardText(document()->displayBytes(range), encoding());
    if (keepingCells) return deleteKeepingCells(range);
    replace(range, {});
    finishEdit(range.lowerBound);
    return true;
}

void ViewportEditor::deleteToEndOfParagraph() {
    auto range = killRange();
    if (!range || !isEditingAllowed()) return beep();
    // Cells are not kept here, so in a table the delimiters up to the end of the line go as well.
    kill(*range, false);
}

void ViewportEditor::deleteToBeginningOfLine() {
    auto current = selection();
    if (!current) return beep();
    if (!document() || !isEditingAllowed()) return beep();
    ByteRange range = current->range();
    if (current->isCaret()) range = {model_.lineContentRange(current->activeOffset).lowerBound, current->activeOffset};
    kill(range, true);
}

void ViewportEditor::yank() {
    if (!isEditingAllowed() || !selection() || !killBuffer()) return beep();
    // The text is passed without an owner, so a streamed insertion copies it first. A later kill
    // could otherwise change the buffer while slices are still being read from it.
    insertTextAtSelection({*killBuffer(), nullptr});
}

// Clipboard

std::u16string ViewportEditor::pasteboardText(ByteView bytes, TextEncoding encoding) {
    // Breaks first, so that lines of a CR-only document stay lines.
    std::u16string text = withLFBreaks(encoding.decode(bytes));
    // Control characters other than tab and line feed are dropped, DEL among them: "a", NUL, "b",
    // tab, "c" leaves "ab", tab, "c".
    std::erase_if(text, [](char16_t c) { return (c < 0x20 && c != u'\t' && c != u'\n') || c == 0x7F; });
    return text;
}

void ViewportEditor::copy() {
    std::u16string text;
    // A rectangle takes precedence over the selection, which is then only a caret at its active
    // corner.
    if (model_.columnSelection) {
        auto rectangle = columnSelectionText(copyCap);
        if (!rectangle) {
            if (presentSelectionTooLarge) presentSelectionTooLarge();
            return;
        }
        text = std::move(*rectangle);
    } else {
        auto current = selection();
        if (!document() || !current || current->isCaret()) return beep();
        if (current->range().count() > copyCap) {
            if (presentSelectionTooLarge) presentSelectionTooLarge();
            return;
        }
        text = pasteboardText(document()->displayBytes(current->range()), encoding());
    }
    if (writeClipboard) writeClipboard(text);
}

void ViewportEditor::cut() {
    if (hasNonEmptyColumnSlice() && isEditingAllowed()) {
        // Tested before copying, because copy would merely present the message and return, and the
        // deletion after it would remove text that never reached the clipboard.
        if (!columnSelectionText(copyCap)) {
            if (presentSelectionTooLarge) presentSelectionTooLarge();
            return;
        }
        copy();
        deleteColumnSelection();
        return;
    }
    auto current = selection();
    if (!current || current->isCaret() || !isEditingAllowed()) return beep();
    // The same test as in copy, made here so that nothing is deleted when the copy would be
    // refused.
    if (current->range().count() > copyCap) {
        if (presentSelectionTooLarge) presentSelectionTooLarge();
        return;
    }
    copy();
    deleteKeepingCells(current->range());
}

void ViewportEditor::paste() {
    std::optional<SharedText> text;
    // The clipboard is read only if its text could go in. An owner that comes with the text is
    // passed on, which saves a streamed paste the copy.
    if (isEditingAllowed() && selection() && readClipboard) text = readClipboard();
    if (!text) return beep();
    insertTextAtSelection(std::move(*text));
}

void ViewportEditor::selectAll() {
    if (!document()) return;
    model_.setSelection(TextSelection{0, document()->length()});
}

// Input-method client

std::optional<int64_t> ViewportEditor::inputAnchor() const {
    // The byte from which an input method's UTF-16 offsets are counted. It lies near the
    // composition or selection, so a conversion decodes a short stretch and not everything before
    // it.
    EditedDocument* shown = document();
    if (!shown) return std::nullopt;
    int64_t p;
    if (model_.markedByteRange) {
        p = model_.markedByteRange->lowerBound;
    } else if (auto current = selection()) {
        p = current->range().lowerBound;
    } else {
        return std::nullopt;
    }
    p = std::clamp<int64_t>(p, 0, shown->length());
    int64_t lineStart = shown->layout().lineStart(ByteOffset(p)).value;
    // Rounds down to a block counted from the line's start, so the anchor holds still while the
    // position moves within the block. If inputBlock were 1000, a line starting at 200 and a
    // position of 2750 would give 2200.
    int64_t anchor = lineStart + (p - lineStart) / inputBlock * inputBlock;
    // The block's edge can fall inside a character; the anchor moves on to the next character
    // start, but not past the position itself.
    if (encoding() == TextEncoding::utf8) {
        while (anchor < p && anchor < shown->length() && RowText::isContinuationByte(*shown, anchor)) ++anchor;
    }
    return anchor;
}

// Both numbers come from decoding and counting units. Each read is limited to inputReach bytes, so
// a longer range is reported shorter than it is. A range that starts before the anchor has
// location 0.
InputRange ViewportEditor::utf16Range(ByteRange range, int64_t anchor) const {
    if (!document()) return {0, 0};
    int64_t location = int64_t(decode({anchor, std::min(std::max(range.lowerBound, anchor), anchor + inputReach)}).size());
    int64_t length = int64_t(decode({range.lowerBound, std::min(range.lowerBound + inputReach, range.upperBound)}).size());
    return {location, length};
}

int64_t ViewportEditor::byteOffset(int64_t utf16Location, int64_t anchor) const {
    if (!document()) return anchor;
    const int64_t units = std::clamp<int64_t>(utf16Location, 0, inputReach);
    // A UTF-16 unit stands for at most three UTF-8 bytes, as a four-byte character takes two
    // units. Reading 30 bytes is therefore enough for 10 units.
    const int64_t perUnit = encoding() == TextEncoding::utf8 ? 3 : 1;
    const int64_t end = std::min(anchor + units * perUnit, document()->length());
    if (end <= anchor) return std::max(anchor, end);
    DecodedText text = encoding().decodeWithSpans(document()->bytes({anchor, end}));
    // A location past the decoded text is taken as its end.
    int64_t index = std::min<int64_t>(units, int64_t(text.text.size()));
    // A location inside a surrogate pair belongs to the end of its scalar.
    if (index > 0 && index < int64_t(text.text.size()) && text.text[std::size_t(index)] >= 0xDC00 &&
        text.text[std::size_t(index)] < 0xE000 && text.text[std::size_t(index - 1)] >= 0xD800 &&
        text.text[std::size_t(index - 1)] < 0xDC00)
        ++index;
    return std::min(anchor + text.byteOffset(index), end);
}

// Without a replacement range the composition is the target, and without a composition the
// selection. Given offsets are counted from the anchor, which depends on both, so they have to be
// resolved before either changes.
std::optional<ByteRange> ViewportEditor::editTargetRange(InputRange replacement) const {
    if (replacement.isNotFound()) {
        if (model_.markedByteRange) return model_.markedByteRange;
        if (auto current = selection()) return current->range();
        return std::nullopt;
    }
    auto anchor = inputAnchor();
    if (!anchor) return std::nullopt;
    int64_t lo = byteOffset(replacement.location, *anchor);
    int64_t hi = byteOffset(replacement.location + replacement.length, *anchor);
    return ByteRange{lo, std::max(lo, hi)};
}

void ViewportEditor::insertText(std::u16string_view text, InputRange replacement) {
    // Resolved before the composition is cleared below, since both the default target and the
    // anchor are taken from it.
    auto target = editTargetRange(replacement);
    auto composition = model_.markedByteRange;
    model_.markedByteRange.reset();
    if (!target || !isEditingAllowed()) {
        if (model_.needsDisplay) model_.needsDisplay();
        return beep();
    }
    auto bytes = encode(text);
    if (!bytes) {
        beep();
        if (onUnrepresentableText) onUnrepresentableText(std::u16string(text));
        // Only the composition goes; text committed before it stays.
        if (composition && !composition->isEmpty()) {
            // Clamped because the marked range is about to be used as a splice and must not reach
            // past the end of the document.
            ByteRange marked = composition->clamped({0, document()->length()});
            replace(marked, csvDelimitersCreatingCaretCell({}, marked));
            finishEdit(marked.lowerBound);
        } else if (model_.needsDisplay) {
            model_.needsDisplay();
        }
        return;
    }
    if (!target->isEmpty() && isTableMode() && !liesInOneCSVField(*target)) return replaceCells(*target, *bytes);
    insertIntoCell(*bytes, *target);
}

void ViewportEditor::setMarkedText(std::u16string_view text, InputRange selected, InputRange replacement) {
    if (!isEditingAllowed()) return;
    auto target = editTargetRange(replacement);
    if (!target) return;
    // Text that the encoding cannot hold is composed as no bytes and without a message. insertText
    // reports it when it is committed.
    Bytes bytes = encode(text).value_or(Bytes{});
    auto composed = insertComposedKeepingCells(bytes, *target);
    // The marked range covers the composed text as stored and is the default target of the next
    // call, which so replaces it. Empty text ends the composition.
    if (composed && !text.empty()) {
        model_.markedByteRange = composed;
    } else {
        model_.markedByteRange.reset();
    }
    selectInMarkedText(text, selected);
    if (model_.needsDisplay) model_.needsDisplay();
}

void ViewportEditor::selectInMarkedText(std::u16string_view text, InputRange selected) {
    auto marked = model_.markedByteRange;
    if (!marked || marked->isEmpty() || selected.isNotFound()) return;
    const int64_t n = int64_t(text.size());
    // selected counts from the start of the marked text and is cut to it: for three units,
    // location 2 and length 5 select from 2 to 3.
    const int64_t lo = std::min(n, selected.location), hi = std::min(n, lo + selected.length);
    auto markedAgain = model_.markedByteRange;
    model_.setSelection(TextSelection{marked->lowerBound + byteLength(text, lo, encoding()),
                                      marked->lowerBound + byteLength(text, hi, encoding())});
    // Put back from the saved value, so the composition goes on whatever setSelection does to its
    // range.
    model_.markedByteRange = markedAgain;
}

// Ends the composition but keeps its text in the document, with the caret behind it.
void ViewportEditor::unmarkText() {
    if (auto marked = model_.markedByteRange) model_.setSelection(TextSelection::caret(marked->upperBound));
    model_.markedByteRange.reset();
    if (model_.needsDisplay) model_.needsDisplay();
}

bool ViewportEditor::hasMarkedText() const { return model_.markedByteRange.has_value(); }

InputRange ViewportEditor::markedRange() const {
    auto anchor = inputAnchor();
    if (!model_.markedByteRange || !anchor) return {};
    return utf16Range(*model_.markedByteRange, *anchor);
}

InputRange ViewportEditor::selectedRange() const {
    auto anchor = inputAnchor();
    if (!selection() || !anchor) return {};
    return utf16Range(selection()->range(), *anchor);
}

std::optional<std::u16string> ViewportEditor::substring(InputRange range, InputRange* actual) const {
    auto anchor = inputAnchor();
    if (!document() || !anchor || range.isNotFound()) return std::nullopt;
    int64_t lo = byteOffset(range.location, *anchor), hi = byteOffset(range.location + range.length, *anchor);
    std::u16string text = decode({lo, std::max(lo, hi)});
    // The length is that of the text handed back. It can be shorter than asked for, where the
    // document ends or the reach stops.
    if (actual) *actual = {range.location, int64_t(text.size())};
    return text;
}

ViewRect ViewportEditor::firstRect(InputRange range, InputRange* actual) const {
    auto anchor = inputAnchor();
    if (!document() || !anchor) return {};
    ByteRange bytes;
    if (range.isNotFound()) {
        if (!selection()) return {};
        bytes = selection()->range();
    } else {
        int64_t lo = byteOffset(range.location, *anchor), hi = byteOffset(range.location + range.length, *anchor);
        bytes = {lo, std::max(lo, hi)};
    }
    // Only the row in which the range starts counts. A range that runs on is cut at that row's
    // end, and actual tells the part covered.
    VisualRow row = model_.visualRow(bytes.lowerBound);
    auto shown = model_.row(row);
    int64_t end = bytes.lowerBound;
    if (shown) end = std::max(bytes.lowerBound, std::min(bytes.upperBound, shown->byteRange.upperBound));
    double x1 = model_.caretX(bytes.lowerBound, row), x2 = model_.caretX(end, row);
    const double lineHeight = model_.metrics().lineHeight;
    if (actual) *actual = utf16Range({bytes.lowerBound, end}, *anchor);
    // The width is at least 1, so an empty range still has a rectangle. For y, with a header of
    // 20, row 12, scroll row 10.5 and rows 17 high, the result is 20 + 1.5 * 17 = 45.5.
    return {model_.textOriginX() - model_.horizontalOffset() + x1,
            model_.headerOffset() + (double(row.value) - model_.scrollRow()) * lineHeight, std::max(1.0, x2 - x1),
            lineHeight};
}

int64_t ViewportEditor::characterIndex(double x, double y) const {
    auto anchor = inputAnchor();
    if (!anchor) return InputRange::notFound;
    int64_t b = model_.byteOffsetAt(x, y);
    // Offsets run forward from the anchor and only as far as the reach, so a point outside that
    // stretch has no index.
    if (b < *anchor || b - *anchor > inputReach) return InputRange::notFound;
    return int64_t(decode({*anchor, std::min(b, *anchor + inputReach)}).size());
}

// Rectangular selection

void ViewportEditor::setColumnSelection(int64_t anchorRow, int64_t activeRow, double anchorX, double activeX) {
    if (document()) document()->undoStack().breakCoalescing();
    int64_t caret = 0;
    if (auto row = model_.row(VisualRow(activeRow))) caret = model_.byteOffset(*row, activeX);
    // The caret goes to the active corner, or to 0 if that row does not exist. The rectangle is
    // stored after it, so it holds whatever setSelection does to an earlier one.
    model_.setSelection(TextSelection::caret(caret));
    model_.columnSelection = ColumnSelection{anchorRow, activeRow, anchorX, activeX};
    model_.desiredCaretX.reset();
    if (model_.needsDisplay) model_.needsDisplay();
}

void ViewportEditor::extendColumnSelection(int64_t rows) {
    if (!document()) return beep();
    ColumnSelection corners;
    if (model_.columnSelection) {
        corners = *model_.columnSelection;
    } else {
        auto current = selection();
        if (!current) return beep();
        VisualRow row = model_.visualRow(current->activeOffset);
        double x = model_.caretX(current->activeOffset, row);
        // Without a rectangle, one of no width begins at the caret.
        corners = {row.value, row.value, x, x};
    }
    // The inner max keeps the upper bound from going below 0 when there are no rows, as clamp
    // needs its bounds in order.
    int64_t target = std::clamp<int64_t>(corners.activeRow + rows, 0, std::max<int64_t>(0, model_.totalRows() - 1));
    setColumnSelection(corners.anchorRow, target, corners.anchorX, corners.activeX);
    const double t = double(target);
    // Scrolls only if the target row is off the page, and then puts it a third of the way down.
    // With 30 rows a page and scroll row 100, target 130 is past 129, so the view goes to row 120.
    if (t < model_.scrollRow() || t > model_.scrollRow() + double(model_.rowsPerPage()) - 1)
        model_.setScrollRow(t - double(model_.rowsPerPage()) / 3);
    if (model_.needsDisplay) model_.needsDisplay();
}

// Shift with Alt starts or extends a rectangle by rows; Shift alone works only on one that exists.
// False leaves the key to the caller, which includes Shift and Alt with left or right.
bool ViewportEditor::handleColumnSelectionKey(const KeyPress& press) {
    const bool shiftAlt = press.shift && press.alt && !press.control;
    const bool shiftOnly = press.shift && !press.alt && !press.control && model_.columnSelection;
    if (!shiftAlt && !shiftOnly) return false;
    switch (press.key) {
    case KeyPress::Key::up: extendColumnSelection(-1); return true;
    case KeyPress::Key::down: extendColumnSelection(1); return true;
    case KeyPress::Key::left:
    case KeyPress::Key::right: {
        if (shiftAlt) return false;
        ColumnSelection c = *model_.columnSelection;
        double step = model_.metrics().characterWidth * (press.key == KeyPress::Key::left ? -1 : 1);
        // The corner moves by x and not by characters, so it can go past the end of short rows. It
        // stops at 0 on the left.
        setColumnSelection(c.anchorRow, c.activeRow, c.anchorX, std::max(0.0, c.activeX + step));
        return true;
    }
    default: return false;
    }
}

std::vector<ByteRange> ViewportEditor::columnSelectionSlices() const {
    std::vector<ByteRange> slices;
    const auto& rectangle = model_.columnSelection;
    if (!rectangle || !document()) return slices;
    const int64_t top = std::min(rectangle->anchorRow, rectangle->activeRow);
    const int64_t bottom = std::max(rectangle->anchorRow, rectangle->activeRow);
    const double left = std::min(rectangle->anchorX, rectangle->activeX);
    const double right = std::max(rectangle->anchorX, rectangle->activeX);
    // The corner rows are both included, hence the 1 added to the exclusive end.
    for (const ViewRow& row : model_.rows({VisualRow(top), VisualRow(bottom + 1)})) {
        int64_t lo = model_.byteOffset(row, left), hi = model_.byteOffset(row, right);
        // A row too short for the rectangle gives an empty slice, which keeps its place in the
        // list. The max covers rows where the position at the right edge comes before the one at
        // the left.
        slices.push_back({lo, std::max(lo, hi)});
    }
    return slices;
}

// A rectangle that covers no text counts as no selection here, so the callers go on to the
// selection or caret.
bool ViewportEditor::hasNonEmptyColumnSlice() const {
    auto slices = columnSelectionSlices();
    return std::any_of(slices.begin(), slices.end(), [](ByteRange s) { return !s.isEmpty(); });
}

// Empty when there is no document or the slices exceed cap. The bytes are summed before any are
// decoded. Empty slices keep their line: "ab", nothing and "cd" give "ab\n\ncd".
std::optional<std::u16string> ViewportEditor::columnSelectionText(int64_t cap) const {
    if (!document()) return std::nullopt;
    auto slices = columnSelectionSlices();
    int64_t total = 0;
    for (ByteRange s : slices) total += s.count();
    if (total > cap) return std::nullopt;
    std::u16string text;
    for (std::size_t i = 0; i < slices.size(); ++i) {
        if (i > 0) text.push_back(u'\n');
        text += pasteboardText(document()->displayBytes(slices[i]), encoding());
    }
    return text;
}

void ViewportEditor::deleteColumnSelection() {
    auto slices = columnSelectionSlices();
    if (!document() || !isEditingAllowed() || slices.empty()) return beep();
    // In a table each slice's whole line is read: refuse lines above the copy cap first.
    std::vector<ByteRange> lines;
    for (ByteRange s : slices) {
        ByteRange line{model_.lineContentRange(s.lowerBound).lowerBound, model_.lineContentRange(s.upperBound).upperBound};
        if (isTableMode() && line.count() > copyCap) {
            if (presentSelectionTooLarge) presentSelectionTooLarge();
            return;
        }
        lines.push_back(line);
    }
    const int64_t caret = slices.front().lowerBound;
    const auto before = selection();
    EditedDocument& edited = *document();
    // The group makes the deletions on all rows a single undo step.
    edited.beginGrouping();
    // Goes from the last slice to the first, so that a deletion does not shift the offsets of the
    // slices still to come.
    for (std::size_t i = slices.size(); i-- > 0;) {
        ByteRange s = slices[i];
        if (s.isEmpty()) continue;
        if (isTableMode()) {
            Bytes bytes = document()->bytes(lines[i]);
            auto edit = CSVCellEditing::clearing(shifted(s, -lines[i].lowerBound), bytes, *model_.table().dialect(), encoding());
            // No edit means that there is nothing to clear in this line.
            if (!edit) continue;
            document()->replace(shifted(edit->range, lines[i].lowerBound), edit->replacement, before);
        } else {
            document()->replace(s, ByteView{}, before);
        }
    }
    edited.endGrouping();
    // The closing steps follow those of finishEdit, except that table columns are not widened.
    model_.dropCSVRowMap();
    model_.setSelection(TextSelection::caret(caret));
    model_.desiredCaretX.reset();
    if (model_.onEdit) model_.onEdit();
    model_.scrollByteIntoView(caret);
    if (model_.needsDisplay) model_.needsDisplay();
}

// Units of mouse selection

ByteRange ViewportEditor::wordRange(int64_t offset) const {
    EditedDocument* shown = document();
    // At the end of the document there is no byte to classify, so the range is empty.
    if (!shown || !shown->byte(offset)) return {offset, offset};
    enum Kind { word, blank, other };
    auto kind = [](uint8_t b) {
        // Works on bytes: those from 0x80 up count as word, so letters outside ASCII join their
        // neighbours without being decoded. A click in "foo_1(" selects "foo_1".
        if ((b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_' || b >= 0x80) return word;
        if (b == 0x09 || b == CR || b == ' ') return blank;
        return other;
    };
    const Kind clicked = kind(*shown->byte(offset));
    // Bytes join while they are of the clicked kind, so a run such as "==" is selected together.
    // An LF stops the run on either side.
    auto joins = [&](std::optional<uint8_t> b) { return b && *b != LF && kind(*b) == clicked; };
    int64_t lo = offset, hi = offset + 1;
    while (lo > offset - wordReach && lo > 0 && joins(shown->byte(lo - 1))) --lo;
    while (hi < offset + wordReach && joins(shown->byte(hi))) ++hi;
    // The reach may stop inside a character: both ends move to character starts.
    if (encoding() == TextEncoding::utf8) {
        while (lo < offset && RowText::isContinuationByte(*shown, lo)) ++lo;
        while (hi < shown->length() && RowText::isContinuationByte(*shown, hi)) ++hi;
    }
    return {lo, hi};
}

// The unit is the visual row, so in a wrapped line only the part shown on that row is taken. The
// LF is added only on the line's last row.
ByteRange ViewportEditor::lineRange(int64_t offset) const {
    EditedDocument* shown = document();
    if (!shown) return {offset, offset};
    auto row = model_.row(model_.visualRow(offset));
    if (!row) return {offset, offset};
    ByteRange range = row->byteRange;
    if (RowShape::endsLine(*row) && range.upperBound < shown->length() && shown->byte(range.upperBound) == LF)
        ++range.upperBound;
    return range;
}

// Table mode

bool ViewportEditor::isTableMode() const { return model_.isCSVRenderingActive(); }

std::optional<ViewportEditor::TableRow> ViewportEditor::csvRow(int64_t offset) const {
    if (!isTableMode() || !document()) return std::nullopt;
    auto row = model_.row(model_.visualRow(offset));
    if (!row) return std::nullopt;
    auto map = model_.csvRowMap(*row);
    if (!map) return std::nullopt;
    // The map's ranges count from the start of the row, so that start is returned with it for
    // turning them into document offsets.
    return TableRow{row->byteRange.lowerBound, std::move(*map)};
}

std::optional<ViewportEditor::EditedField> ViewportEditor::editedField(ByteRange range, const TableRow& row) const {
    const int64_t a = range.lowerBound - row.start, b = range.upperBound - row.start;
    auto column = model_.csvCaretColumn();
    // The caret can stand in a column that the row has no cell for yet. It is then treated as an
    // empty field at the caret; csvDelimitersCreatingCaretCell supplies the delimiters that bring
    // the cell into being.
    if (column && *column >= int(row.map.cells.size()) && range.isEmpty()) return EditedField{{}, range.lowerBound, {0, 0}};
    const auto& cells = row.map.cells;
    // Searched from the end for the last cell that starts at or before the range. If the range
    // goes on past that cell's end, it does not lie in one field.
    auto cell = std::find_if(cells.rbegin(), cells.rend(), [&](const CSVRowMap::Cell& c) { return c.byteRange.lowerBound <= a; });
    if (cell == cells.rend() || cell->byteRange.upperBound < b) return std::nullopt;
    // Turns the reverse iterator into an index: with three cells and a match on the last, rend() -
    // cell is 3 and the index 2.
    std::size_t index = std::size_t(cells.rend() - cell) - 1;
    const int64_t lower = cell->byteRange.lowerBound;
    return EditedField{row.map.fieldBytes(index), row.start + lower, {a - lower, b - lower}};
}

bool ViewportEditor::liesInOneCSVField(ByteRange range) const {
    auto row = csvRow(range.lowerBound);
    return row && editedField(range, *row);
}

Bytes ViewportEditor::encodedDelimiter() const {
    const auto& dialect = model_.table().dialect();
    return dialect ? CSVParser::encodedDelimiter(*dialect, encoding()) : Bytes{};
}

Bytes ViewportEditor::encodedQuote() const {
    const auto& dialect = model_.table().dialect();
    return dialect ? CSVParser::encodedQuote(*dialect, encoding()) : Bytes{};
}

std::optional<CSVCellEdit> ViewportEditor::cellInsertion(const Bytes& bytes, ByteRange range) const {
    // The plain edit is the answer wherever there is no field to respect. An empty result means
    // something else: the insertion into this field is refused, and the callers beep.
    CSVCellEdit plain{range, bytes, 0};
    const auto& dialect = model_.table().dialect();
    if (!dialect || !document()) return plain;
    auto row = csvRow(range.lowerBound);
    if (!row) return plain;
    auto field = editedField(range, *row);
    if (!field) return plain;
    auto edit = CSVCellEditing::insertion(bytes, field->rangeInField, field->fieldBytes, *dialect, encoding());
    if (!edit) return std::nullopt;
    // The edit comes back relative to the field and is moved to document offsets.
    edit->range = shifted(edit->range, field->fieldStart);
    return edit;
}

Bytes ViewportEditor::csvDelimitersCreatingCaretCell(Bytes bytes, ByteRange range) const {
    auto column = model_.csvCaretColumn();
    // Applies only to an insertion at a caret with a column set. For a range that replaces
    // something, the bytes come back as they are.
    if (!column || !model_.table().dialect() || !document() || !range.isEmpty()) return bytes;
    Bytes delimiter = encodedDelimiter();
    auto row = csvRow(range.lowerBound);
    if (delimiter.empty() || !row) return bytes;
    // Columns count from 0. With two cells in the row and the caret in column 4, 4 + 1 - 2 = 3
    // delimiters are needed: typing x after "a,b" gives "a,b,,,x". If the cell exists, the number
    // is 0 or less and none are added.
    int64_t missing = *column + 1 - int64_t(row->map.cells.size());
    Bytes result;
    for (int64_t i = 0; i < missing; ++i) result.insert(result.end(), delimiter.begin(), delimiter.end());
    result.insert(result.end(), bytes.begin(), bytes.end());
    return result;
}

void ViewportEditor::insertIntoCell(const Bytes& bytes, ByteRange range) {
    auto edit = cellInsertion(bytes, range);
    if (!edit || !document() || !isEditingAllowed()) return beep();
    Bytes inserted = csvDelimitersCreatingCaretCell(edit->replacement, edit->range);
    replace(edit->range, inserted);
    // The replacement may end in bytes that belong behind the caret, such as a closing quote. With
    // the edit at 10, 5 bytes inserted and 1 after the caret, the caret goes to 14.
    finishEdit(edit->range.lowerBound + int64_t(inserted.size()) - edit->bytesAfterCaret);
}

// The deletion and the insertion are grouped, so one undo brings the old cells back. The document
// must not be null.
void ViewportEditor::replaceCells(ByteRange range, const Bytes& bytes) {
    EditedDocument& edited = *document();
    edited.beginGrouping();
    if (deleteKeepingCells(range)) {
        // The caret that the deletion left is used, as clearing cells need not end where the range
        // began.
        int64_t c = selection() ? selection()->activeOffset : range.lowerBound;
        insertIntoCell(bytes, {c, c});
    }
    edited.endGrouping();
}

// Returns the bytes that the composed text now takes up, for use as the marked range, or nothing
// if the cells could not be cleared or the text could not be placed.
std::optional<ByteRange> ViewportEditor::insertComposedKeepingCells(const Bytes& bytes, ByteRange range) {
    if (isTableMode() && !range.isEmpty() && !liesInOneCSVField(range)) {
        if (!deleteKeepingCells(range) || !selection()) {
            beep();
            return std::nullopt;
        }
        // The cells are cleared by now, so the text goes in at the caret and no longer replaces a
        // range.
        range = {selection()->activeOffset, selection()->activeOffset};
    }
    auto edit = cellInsertion(bytes, range);
    if (!edit) {
        beep();
        return std::nullopt;
    }
    if (!document() || !isEditingAllowed()) {
        beep();
    } else {
        Bytes inserted = csvDelimitersCreatingCaretCell(edit->replacement, edit->range);
        replace(edit->range, inserted);
        finishEdit(edit->range.lowerBound + int64_t(inserted.size()) - edit->bytesAfterCaret);
    }
    // After the edit the caret stands right behind the composed text, so its start is found by
    // counting back from there.
    int64_t c = selection() ? selection()->activeOffset : edit->range.upperBound;
    int64_t typed = int64_t(bytes.size());
    // In a cell the stored form can be longer than what was typed, as with doubled quotes, and the
    // stored length has to be counted back.
    if (isTableMode() && model_.table().dialect()) typed = CSVCellEditing::storedLength(bytes, *model_.table().dialect(), encoding());
    return ByteRange{c - typed, c};
}

// Outside a table this is a plain removal. In a table the whole lines that the range touches are
// handed over, as the cells in them can be told apart only from the line's start.
std::optional<CSVCellEdit> ViewportEditor::deletionKeepingCells(ByteRange range) const {
    if (!isTableMode() || !document()) return CSVCellEdit{range, {}, 0};
    const int64_t l = model_.lineContentRange(range.lowerBound).lowerBound;
    const int64_t u = model_.lineContentRange(range.upperBound).upperBound;
    auto edit = CSVCellEditing::clearing(shifted(range, -l), document()->bytes({l, u}), *model_.table().dialect(), encoding());
    if (!edit) return std::nullopt;
    edit->range = shifted(edit->range, l);
    return edit;
}

// False means only that the lines are too long and the message was shown. Finding nothing to
// delete and being refused the edit both return true, so true does not prove that text was
// removed.
bool ViewportEditor::deleteKeepingCells(ByteRange range) {
    if (isTableMode() && document()) {
        const int64_t l = model_.lineContentRange(range.lowerBound).lowerBound;
        const int64_t u = model_.lineContentRange(range.upperBound).upperBound;
        // Measures whole lines and not the range, because deletionKeepingCells reads them in full:
        // a short selection in a very long line is refused too.
        if (u - l > copyCap) {
            if (presentSelectionTooLarge) presentSelectionTooLarge();
            return false;
        }
    }
    auto edit = deletionKeepingCells(range);
    if (!edit) {
        // With nothing to clear, the selection still collapses to its start, so that text typed
        // next goes in there.
        model_.setSelection(TextSelection::caret(range.lowerBound));
        return true;
    }
    if (!document() || !isEditingAllowed()) {
        beep();
        return true;
    }
    Bytes inserted = csvDelimitersCreatingCaretCell(edit->replacement, edit->range);
    replace(edit->range, inserted);
    finishEdit(edit->range.lowerBound + int64_t(inserted.size()) - edit->bytesAfterCaret);
    return true;
}

} // namespace quorvex
