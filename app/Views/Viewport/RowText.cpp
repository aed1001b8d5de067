/*
 * Turns one visual row of a document into text without losing or doubling a UTF-8 character that
 * the wrap cut. The start and the end of a row are moved forward by the same scan, so one row's
 * end meets the next row's start. read decodes the bytes between the two, takes off an ending CR
 * and derives the drawn text from the rest. lineTerminator looks at the bytes around the row's end
 * instead, as the terminator is not in the text.
 */
#include "Views/Viewport/RowText.hpp"

#include <algorithm>

#include "Engine/EditedDocument.hpp"

namespace quorvex {

namespace {

// Moves offset forward over at most three continuation bytes, never past limit.
int64_t skipContinuations(const EditedDocument& document, int64_t offset, int64_t limit) {
    // The bound of three keeps the reads few where malformed text has a long run of continuation
    // bytes.
    for (int step = 0; step < 3 && offset < limit && RowText::isContinuationByte(document, offset); ++step) ++offset;
    return offset;
}

} // namespace

bool RowText::isContinuationByte(const EditedDocument& document, int64_t offset) {
    auto byte = document.byte(offset);
    // The top two bits tell: 0x82 & 0xC0 is 0x80, a continuation, while the lead byte 0xE2 gives
    // 0xC0.
    return byte && (*byte & 0xC0) == 0x80;
}

int64_t RowText::chunkStartByte(const EditedDocument& document, TextEncoding encoding, const ViewRow& row) {
    const ByteRange range = row.byteRange;
    if (RowShape::startsLine(row) || range.isEmpty() || encoding != TextEncoding::utf8) return range.lowerBound;
    int64_t start = skipContinuations(document, range.lowerBound, document.length());
    // A row that holds nothing but the rest of a cut character starts at its own end and so has no
    // text.
    return std::min(start, range.upperBound);
}

int64_t RowText::chunkEndByte(const EditedDocument& document, TextEncoding encoding, const ViewRow& row) {
    const ByteRange range = row.byteRange;
    if (RowShape::endsLine(row) || encoding != TextEncoding::utf8) return range.upperBound;
    return skipContinuations(document, range.upperBound, document.length());
}

RowContent RowText::read(const EditedDocument& document, TextEncoding encoding, const ViewRow& row, bool display) {
    RowContent content;
    content.start = chunkStartByte(document, encoding, row);
    int64_t end = std::max(content.start, chunkEndByte(document, encoding, row));
    if (end > content.start) {
        ByteRange range{content.start, end};
        Bytes bytes = display ? document.displayBytes(range) : document.bytes(range);
        content.decoded = encoding.decodeWithSpans(bytes);
        auto& text = content.decoded.text;
        if (RowShape::endsLine(row) && !text.empty() && text.back() == u'\r') {
            text.pop_back();
            // The unit's entry goes with it, so that text and offsets stay in step.
            content.decoded.unitByteOffsets.pop_back();
        }
    }
    content.drawn = singleLineText(content.decoded.text);
    return content;
}

std::u16string RowText::singleLineText(std::u16string_view text) {
    std::u16string result(text);
    for (char16_t& unit : result) {
        switch (unit) {
        case u'\n': case u'\v': case u'\f': case u'\r': case u'\u0085': case u'\u2028': case u'\u2029':
            unit = u'\u200B';
            break;
        default:
            break;
        }
    }
    return result;
}

InvisibleCharacters::LineTerminator RowText::lineTerminator(const EditedDocument& document, const ViewRow& row) {
    using Terminator = InvisibleCharacters::LineTerminator;
    if (!RowShape::endsLine(row)) return Terminator::none;
    const ByteRange range = row.byteRange;
    bool cr = !range.isEmpty() && document.byte(range.upperBound - 1) == uint8_t('\r');
    // The LF lies just past the row's byte range while a CR is its last byte, so CR LF is seen
    // from both sides of upperBound.
    if (document.byte(range.upperBound) == uint8_t('\n')) return cr ? Terminator::carriageReturnLineFeed : Terminator::lineFeed;
    return cr ? Terminator::carriageReturn : Terminator::none;
}

} // namespace quorvex
