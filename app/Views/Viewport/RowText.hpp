#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Engine/LineIndex.hpp"
#include "Engine/TextEncoding.hpp"
#include "Highlighting/InvisibleCharacters.hpp"
#include "Platform/DecodedText.hpp"

namespace quorvex {

class EditedDocument;

// One visual row as the layout hands it out.
using ViewRow = LineIndex::VisualLine;

// The shape of a row within its line.
namespace RowShape {
inline bool startsLine(const ViewRow& row) { return row.rowInLine == 0; }
inline bool endsLine(const ViewRow& row) { return row.rowInLine == row.rowsInLine - 1; }
inline bool isWrapped(const ViewRow& row) { return row.rowsInLine != 1; }
} // namespace RowShape

// A row's text: decoded from its first character start to where the next row's first whole
// character starts, so a character cut by the wrap belongs wholly to the row it starts in. The
// CR that ends a line is not part of it.
struct RowContent {
    int64_t start = 0;    // first byte of the text (a character start)
    DecodedText decoded;  // spans relative to start; decoded.byteCount() bytes are covered
    std::u16string drawn; // the text as drawn and measured: one line, same UTF-16 offsets

    int64_t end() const { return start + decoded.byteCount(); }
    // The UTF-16 offset of a byte offset of the document, clamped to the row.
    int64_t utf16Offset(int64_t offset) const { return decoded.utf16Offset(offset - start); }
    // The byte offset of a UTF-16 offset, always a character start.
    int64_t byteOffset(int64_t utf16Offset) const { return start + decoded.byteOffset(utf16Offset); }
};

// Row-text operations over a document in one encoding. Reads only the row asked for.
namespace RowText {

// Whether the document's byte at offset is a UTF-8 continuation byte (false past the end).
bool isContinuationByte(const EditedDocument& document, int64_t offset);

// The byte at which a row's text starts: a continuation row of a wrapped UTF-8 line skips the
// continuation bytes (at most three) of the character the wrap cut.
int64_t chunkStartByte(const EditedDocument& document, TextEncoding encoding, const ViewRow& row);
// Where the row's text ends: its byte range's end, moved over the continuation bytes of a cut
// character when the line goes on in the next row.
int64_t chunkEndByte(const EditedDocument& document, TextEncoding encoding, const ViewRow& row);

// The row's text from the document's bytes, or, with display, from its display bytes (a pending
// replace-all shown; spans are then relative to the displayed bytes).
RowContent read(const EditedDocument& document, TextEncoding encoding, const ViewRow& row, bool display = false);

// LF, VT, FF, CR, U+0085, U+2028 and U+2029 become U+200B so that a row is laid out as one line;
// each is one UTF-16 unit before and after, so offsets are kept.
std::u16string singleLineText(std::u16string_view text);

// How the row ends in the document: only the last row of a line has a terminator.
InvisibleCharacters::LineTerminator lineTerminator(const EditedDocument& document, const ViewRow& row);

} // namespace RowText

} // namespace quorvex
