#pragma once

#include <exception>
#include <functional>

#include "Formatting/FormattingError.hpp"
#include "Formatting/StreamedFormatting.hpp"
#include "Storage/TextEncoding.hpp"

namespace quorvex {

class EditedDocument;

// Streamed formatting of an open document: the run reads the document window by window, stores
// its output in the document's add buffer (and journal), and replaces the range by it as one
// undoable edit. The document is not editable while the run is under way.
class DocumentFormatting final : public StreamedFormatting::Source {
public:
    static constexpr int64_t windowLength = 1'048'576;

    explicit DocumentFormatting(EditedDocument& document) : document_(document) {}

    int64_t length() const override;
    Bytes bytes(ByteRange range) const override;
    // An unedited document's window is read from its file into the run's buffer.
    ByteView window(ByteRange range, Bytes& buffer) const override;
    uint64_t generation() const override;
    int64_t addedByteCount() const override;

    // Formats range and replaces it. False when cancelled (the document is left as it was).
    // Throws FormattingError and StreamedFormatting::Interrupted, replacing nothing.
    bool format(ByteRange range, const StreamingFormatter& formatter, const std::function<bool()>& isCancelled,
                const std::function<void(double)>& onProgress, int64_t window = windowLength);

    // An error of formatting the range that starts at rangeStart, placed in the whole document: a
    // formatter counts from the first byte it was fed, the user reads lines of the document and
    // columns in characters from the start of the line; an error at line 0 is placed by its
    // offset. Any other error keeps its text (ErrorText::forUser), at 1:1.
    static FormattingError locatedInDocument(const std::exception& error, int64_t rangeStart,
                                             EditedDocument* document, TextEncoding encoding);
    // Characters in range: every byte in a single-byte encoding, every byte but UTF-8 continuation
    // bytes otherwise. Reads a window at a time, so a long line costs no memory.
    static int64_t characterCount(ByteRange range, const EditedDocument& document, TextEncoding encoding);

private:
    EditedDocument& document_;
};

} // namespace quorvex
