/*
 * Lets a streaming formatter read an open document in windows and replaces a range of it with the
 * result. A run reads through the accessors here and appends its output to the document's added
 * bytes; the document's content is replaced only after the run has produced an output, so a
 * cancelled run replaces nothing. A separate path turns a formatter's error, whose position counts
 * from the start of the range, into a line, column and offset of the whole document.
 */
#include "Formatting/DocumentFormatting.hpp"

#include <algorithm>

#include "Engine/EditedDocument.hpp"
#include "Platform/ErrorText.hpp"
#include "Platform/UTF8.hpp"
#include "Storage/BlockReader.hpp"
#include "Storage/MappedFile.hpp"

namespace quorvex {

int64_t DocumentFormatting::length() const { return document_.length(); }

Bytes DocumentFormatting::bytes(ByteRange range) const { return document_.bytes(range); }

// The view may point into buffer, so it holds only until the buffer is next changed; callers pass
// the same one again to save allocations.
ByteView DocumentFormatting::window(ByteRange range, Bytes& buffer) const {
    range = range.clamped({0, document_.length()});
    const size_t count = size_t(range.count());
    // Without edits, document offsets are file offsets, so the range can be read straight from the
    // file.
    if (!document_.pieceTable().hasEdits() && WholeFileReads::current().readsBlocks()) {
        // Only the first window fills the buffer with zeros. A read that comes up short marks the
        // file as changed and the window is taken the usual way.
        if (buffer.size() < count) buffer.resize(count);
        // The buffer may be longer than this window, as it never shrinks here, so the view is cut
        // to count.
        if (document_.file().read(range.lowerBound, range.count(), buffer.data())) return ByteView(buffer.data(), count);
    }
    buffer = document_.bytes(range);
    return buffer;
}

uint64_t DocumentFormatting::generation() const { return document_.generation(); }

int64_t DocumentFormatting::addedByteCount() const { return document_.addBuffer().count(); }

bool DocumentFormatting::format(ByteRange range, const StreamingFormatter& formatter,
                                const std::function<bool()>& isCancelled,
                                const std::function<void(double)>& onProgress, int64_t window) {
    // Editing stays off for the whole run, whatever way it ends.
    struct EditingOff {
        EditedDocument& document;
        bool wasEditable;
        // Puts back the earlier state rather than true: a document that was read-only before stays
        // so, also when the run throws.
        ~EditingOff() { document.setEditable(wasEditable); }
    } editingOff{document_, document_.isEditable()};
    document_.setEditable(false);

    StreamedFormatting formatting(*this, range, window);
    auto output = formatting.run(formatter, isCancelled, onProgress,
                                 [this](Bytes piece) { return document_.appendAdded(piece); });
    if (!output) return false;
    formatting.apply(*output, [this](ByteRange replaced, ByteRange added, bool containsNewline) {
        document_.replace(replaced, added, containsNewline, std::nullopt);
    });
    return true;
}

FormattingError DocumentFormatting::locatedInDocument(const std::exception& error, int64_t rangeStart,
                                                     EditedDocument* document, TextEncoding encoding) {
    const auto* formatting = dynamic_cast<const FormattingError*>(&error);
    FormattingError located = formatting ? *formatting : FormattingError(ErrorText::forUser(error), 1, 1, 0);
    // Line 0: the error knows only its offset (a refusal of the output's size).
    if (!document) return located.line() > 0 ? located : FormattingError(located.message(), 1, 1, located.offset());
    if (rangeStart == 0 && located.line() > 0) return located;

    // With rangeStart 100 and an error at 20, the offset is 120, or the document's length if that
    // is smaller.
    const int64_t offset = std::clamp<int64_t>(rangeStart + located.offset(), 0, document->length());
    EditedLayout& layout = document->layout();
    const VisualRow row = layout.visualRowForLogicalByteOffset(ByteOffset(offset));
    const auto rows = layout.visualLines(RowRange{row, row + 1});
    const int64_t line = rows.empty() ? 1 : rows.front().documentLine.value + 1;
    const int64_t lineStart = layout.lineStart(ByteOffset(offset)).value;
    // Columns count from 1: a line start at 110 and an offset of 120 give column 11 in ASCII text.
    const int64_t column = characterCount({lineStart, offset}, *document, encoding) + 1;
    return FormattingError(located.message(), line, column, offset);
}

int64_t DocumentFormatting::characterCount(ByteRange range, const EditedDocument& document, TextEncoding encoding) {
    const bool everyByte = encoding != TextEncoding::utf8;
    int64_t count = 0;
    for (int64_t start = range.lowerBound; start < range.upperBound; start += windowLength) {
        const Bytes window = document.bytes({start, std::min(range.upperBound, start + windowLength)});
        if (everyByte) {
            count += int64_t(window.size());
            continue;
        }
        count += UTF8::scalarCount(window);
    }
    return count;
}

} // namespace quorvex
